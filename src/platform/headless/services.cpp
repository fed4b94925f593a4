// headless/services.cpp: filling the headless host's empty services with fakes.
#include "platform/headless/services.h"

namespace kelvo::platform::headless {

namespace {

// Makes the fake into the empty slot and answers it; nothing when the slot was filled.
template <class Fake, class Service, class... Args>
Fake* fill(std::unique_ptr<Service>& slot, Args&&... args) {
  if (slot) return nullptr;
  auto fake = std::make_unique<Fake>(std::forward<Args>(args)...);
  Fake* kept = fake.get();
  slot = std::move(fake);
  return kept;
}

}  // namespace

FakeServices fill_with_fakes(HeadlessServices& services, ChangeSignal& signal) {
  FakeServices fakes;
  fakes.clock = fill<FakeClock>(services.clock, &signal);
  fakes.folders = fill<FakeFolders>(services.folders);
  fakes.files = fill<RecordingFiles>(services.files);
  fakes.network = fill<FakeNetwork>(services.network);
  fakes.threads = fill<CountedThreads>(services.threads, &signal);
  fakes.shell = fill<RecordingShell>(services.shell);
  fakes.process = fill<RecordingProcess>(services.process);
  fakes.package_installer = fill<FakePackageInstaller>(services.package_installer, services.folders.get());
  fakes.http = fill<FakeHttp>(services.http);
  fakes.credentials = fill<FakeCredentialStore>(services.credentials);
  fakes.toasts = fill<FakeToasts>(services.toasts, &signal);
  fakes.clipboard = fill<FakeClipboard>(services.clipboard);
  return fakes;
}

}  // namespace kelvo::platform::headless
