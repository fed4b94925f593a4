// headless/services.h: the services the headless host hands the core: a test's own, else the fakes.
#pragma once
#include <memory>

#include "platform/headless/change_signal.h"
#include "platform/headless/fakes.h"
#include "platform/services.h"
#include "platform/toast.h"

namespace kelvo::platform::headless {

// The services the host hands to the core. Any left empty gets the fake.
struct HeadlessServices {
  std::unique_ptr<Clock> clock;
  std::unique_ptr<Folders> folders;
  std::unique_ptr<Files> files;
  std::unique_ptr<Network> network;
  std::unique_ptr<Threads> threads;
  std::unique_ptr<Shell> shell;
  std::unique_ptr<Process> process;
  std::unique_ptr<PackageInstaller> package_installer;
  std::unique_ptr<Http> http;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<Toasts> toasts;
  std::unique_ptr<Clipboard> clipboard;
};

// The fakes among them (nothing where the test injected its own service); owned by the services.
struct FakeServices {
  FakeClock* clock = nullptr;
  FakeFolders* folders = nullptr;
  RecordingFiles* files = nullptr;
  FakeNetwork* network = nullptr;
  CountedThreads* threads = nullptr;
  RecordingShell* shell = nullptr;
  RecordingProcess* process = nullptr;
  FakePackageInstaller* package_installer = nullptr;
  FakeHttp* http = nullptr;
  FakeCredentialStore* credentials = nullptr;
  FakeToasts* toasts = nullptr;
  FakeClipboard* clipboard = nullptr;
};

// Fills every empty service with its fake; the fakes that signal changes signal this one.
FakeServices fill_with_fakes(HeadlessServices& services, ChangeSignal& signal);

}  // namespace kelvo::platform::headless
