// headless/fakes.cpp: the fake services the headless host hands the core when a test injects none.
#include "platform/headless/fakes.h"

#include <fstream>
#include <iterator>
#include <thread>

namespace kelvo::platform::headless {

Clock::TimePoint FakeClock::now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

// Wall time is kWallStart moved by how far the fake clock has moved from kStart: five fake seconds
// past kStart read as five seconds past kWallStart.
std::chrono::system_clock::time_point FakeClock::wall_now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return kWallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - kStart);
}

// Returns only when advance() moves the fake time to or past the wake point, or on shut_down().
// For example, sleeping 100 ms and then advancing 60 ms keeps the sleeper waiting, and a further
// 40 ms releases it.
void FakeClock::sleep_for(Duration duration) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    TimePoint wake = now_ + duration;
    ++sleepers_;
    // Both counters are raised and signalled before waiting, so a test can wait until a sleeper of
    // a given length is present before advancing. The begun count never goes down.
    ++sleepers_by_length_[duration];
    ++begun_by_length_[duration];
    if (signal_) signal_->notify();
    moved_.wait(lock, [&] { return now_ >= wake || shut_down_; });
    --sleepers_;
    --sleepers_by_length_[duration];
  }
  if (signal_) signal_->notify();
}

void FakeClock::advance(Duration duration) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += duration;
  }
  // All sleepers are woken; each one checks its own wake point, so only those now due return.
  moved_.notify_all();
}

// Counts sleeps of exactly this length that are waiting now; sleeps_begun counts every one ever
// started.
int FakeClock::sleepers(Duration duration) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = sleepers_by_length_.find(duration);
  return found == sleepers_by_length_.end() ? 0 : found->second;
}

unsigned long long FakeClock::sleeps_begun(Duration duration) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = begun_by_length_.find(duration);
  return found == begun_by_length_.end() ? 0 : found->second;
}

int FakeClock::sleepers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleepers_;
}

// Releases every sleeper whatever the time, and any later sleep_for returns at once.
void FakeClock::shut_down() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
  }
  moved_.notify_all();
}

// No root gives no folder; otherwise the folder is the root joined with the identifier.
std::optional<std::filesystem::path> FakeFolders::roaming_data_dir(std::string_view identifier) {
  if (!roaming_root) return std::nullopt;
  return *roaming_root / std::string(identifier);
}

std::optional<std::filesystem::path> FakeFolders::local_data_dir(std::string_view identifier) {
  if (!local_root) return std::nullopt;
  return *local_root / std::string(identifier);
}

// Each call is recorded before it is forwarded, so failed operations still appear in calls().
void RecordingFiles::record(std::string call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

Result<std::string> RecordingFiles::read(const std::filesystem::path& path, std::size_t max_bytes) {
  record("read " + path.string());
  return files_.read(path, max_bytes);
}

Status RecordingFiles::replace(const std::filesystem::path& path, std::string_view content) {
  record("replace " + path.string());
  return files_.replace(path, content);
}

Status RecordingFiles::create_dirs(const std::filesystem::path& path) {
  record("mkdir " + path.string());
  return files_.create_dirs(path);
}

Status RecordingFiles::replace_private(const std::filesystem::path& path, std::string_view content) {
  record("replace private " + path.string());
  return files_.replace_private(path, content);
}

Result<bool> RecordingFiles::make_private(const std::filesystem::path& path) {
  record("make private " + path.string());
  return files_.make_private(path);
}

Status RecordingFiles::remove(const std::filesystem::path& path) {
  record("remove " + path.string());
  return files_.remove(path);
}

std::vector<Files::RemovedFile> RecordingFiles::remove_stale_temporaries(const std::filesystem::path& folder,
                                                                         std::chrono::seconds min_age) {
  record("remove stale temporaries " + folder.string());
  return files_.remove_stale_temporaries(folder, min_age);
}

std::vector<std::string> RecordingFiles::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// A second call for the same host replaces its address list.
void FakeNetwork::add_host(std::string host, std::vector<std::string> ips) {
  std::lock_guard<std::mutex> lock(mutex_);
  hosts_[std::move(host)] = std::move(ips);
}

void FakeNetwork::fail_host(std::string host, std::string error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[std::move(host)] = std::move(error);
}

void FakeNetwork::set_reachable(std::string ip, uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  reachable_.insert(ip + ":" + std::to_string(port));
}

// Every lookup is recorded, even one that fails. A failure set with fail_host wins over addresses
// added for the same host. An unknown host fails, and each known IP is paired with the requested
// port.
Result<std::vector<SocketAddress>> FakeNetwork::resolve(std::string_view host, uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("resolve " + std::string(host) + ":" + std::to_string(port));
  if (auto failed = failures_.find(std::string(host)); failed != failures_.end()) {
    return Result<std::vector<SocketAddress>>::failure(failed->second);
  }
  auto found = hosts_.find(std::string(host));
  if (found == hosts_.end()) {
    return Result<std::vector<SocketAddress>>::failure("Name or service not known");
  }
  std::vector<SocketAddress> addresses;
  for (const std::string& ip : found->second) addresses.push_back({ip, port});
  return addresses;
}

bool FakeNetwork::try_connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string key = address.ip + ":" + std::to_string(address.port);
  calls_.push_back("connect " + key + " " + std::to_string(timeout.count()) + "ms");
  return reachable_.count(key) != 0;
}

std::vector<std::string> FakeNetwork::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// The URL is recorded even when a failure is set.
Status RecordingShell::open_url(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  opened_.push_back(url);
  if (error_) return Status::failure(*error_);
  return Status::success();
}

// The path is checked on the real filesystem. A missing path fails with the no-such-file message
// and is not recorded, and an error from the check itself is reported with its own message.
Status RecordingShell::reveal_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    return Status::failure(error.message());
  }
  std::lock_guard<std::mutex> lock(mutex_);
  opened_.push_back("reveal " + path.string());
  if (error_) return Status::failure(*error_);
  return Status::success();
}

void RecordingShell::fail_with(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = std::move(error);
}

std::vector<std::string> RecordingShell::opened() {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

// The call is recorded even when a failure is set. before_exit runs only on success, outside the
// lock.
Status RecordingProcess::hand_off_to_installer(const InstallerLaunch& launch,
                                               const std::function<void()>& before_exit) {
  std::optional<std::string> error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("installer " + launch.file.string() + " " + launch.parameters);
    error = hand_off_error_;
  }
  if (error) return Status::failure(*error);
  if (before_exit) before_exit();
  return Status::success();
}

// Joins the arguments after "restart" with spaces and always succeeds.
Status RecordingProcess::restart(const std::vector<std::string>& args) {
  std::string call = "restart";
  for (const std::string& arg : args) call += " " + arg;
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
  return Status::success();
}

void RecordingProcess::fail_hand_off_with(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  hand_off_error_ = std::move(error);
}

std::vector<std::string> RecordingProcess::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// Reads the whole package file (empty when it cannot be opened) and keeps its bytes for handed().
PackageInstall FakePackageInstaller::install(const std::filesystem::path& package,
                                             const std::function<bool()>& stop) {
  std::ifstream in(package, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool hold = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handed_.push_back({package, std::move(bytes)});
    hold = hold_;
  }
  // While holding, the call polls stop every 5 ms and then reports Failed with "stopped";
  // otherwise the answer set by answer() is returned.
  if (hold) {
    while (!(stop && stop())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return {PackageInstall::Outcome::Failed, "stopped"};
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return answer_;
}

// Uses the roaming "Downloads" folder when folders are given and yield one; otherwise it uses
// "Downloads" under the temporary directory.
std::filesystem::path FakePackageInstaller::keep_folder() {
  std::optional<std::filesystem::path> folder =
      folders_ ? folders_->roaming_data_dir("Downloads") : std::nullopt;
  return folder ? *folder : std::filesystem::temp_directory_path() / "Downloads";
}

void FakePackageInstaller::answer(PackageInstall outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = std::move(outcome);
}

void FakePackageInstaller::hold_until_stopped(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_ = hold;
}

std::vector<FakePackageInstaller::Handed> FakePackageInstaller::handed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return handed_;
}

// Each call is recorded first, then a failure set for its operation name is checked before the
// entry is used. Entries are keyed by (service, user) and hold (label, secret).
Result<std::string> FakeCredentialStore::read(const CredentialEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("read " + entry.service + " " + entry.user);
  if (auto failed = failures_.find("read"); failed != failures_.end()) {
    return Result<std::string>::failure(failed->second);
  }
  auto found = entries_.find({entry.service, entry.user});
  if (found == entries_.end()) return Result<std::string>::failure("no such entry");
  return found->second.second;
}

Status FakeCredentialStore::write(const CredentialEntry& entry, std::string_view secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("write " + entry.service + " " + entry.user);
  if (auto failed = failures_.find("write"); failed != failures_.end())
    return Status::failure(failed->second);
  // Writing an existing entry replaces both its label and its secret.
  entries_[{entry.service, entry.user}] = {entry.label, std::string(secret)};
  return Status::success();
}

Status FakeCredentialStore::remove(const CredentialEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("remove " + entry.service + " " + entry.user);
  if (auto failed = failures_.find("remove"); failed != failures_.end())
    return Status::failure(failed->second);
  // Removing an entry that does not exist fails after being recorded.
  if (entries_.erase({entry.service, entry.user}) == 0) return Status::failure("no such entry");
  return Status::success();
}

// Seeds an entry without recording a call and with an empty label.
void FakeCredentialStore::put(const std::string& service, const std::string& user, std::string secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[{service, user}] = {"", std::move(secret)};
}

// An error makes the named operation fail from now on; nullopt clears that failure.
void FakeCredentialStore::fail(const std::string& operation, std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error) {
    failures_[operation] = *error;
  } else {
    failures_.erase(operation);
  }
}

std::optional<std::string> FakeCredentialStore::secret(const std::string& service, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find({service, user});
  if (found == entries_.end()) return std::nullopt;
  return found->second.second;
}

std::optional<std::string> FakeCredentialStore::label(const std::string& service, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find({service, user});
  if (found == entries_.end()) return std::nullopt;
  return found->second.first;
}

std::vector<std::string> FakeCredentialStore::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// The request is stored before any answer. The responder is copied under the lock and called after
// it is released, so a responder may call back into this object. Without a responder every request
// fails.
Result<HttpResponse> FakeHttp::send(const HttpRequest& request) {
  Responder responder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    responder = responder_;
  }
  if (!responder) return Result<HttpResponse>::failure("Could not resolve host (no network in tests)");
  return responder(request);
}

void FakeHttp::set_responder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<HttpRequest> FakeHttp::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Waits, with the default time-out, for spawned bodies to finish before the members go away.
CountedThreads::~CountedThreads() {
  wait_all_ended();
}

// The count is raised before spawning, so a body that ends at once cannot take it below zero.
Status CountedThreads::spawn(const ThreadOptions& options, std::function<void()> body) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_.push_back({options.name, options.stack_size});
    ++running_;
  }
  Status status = threads_.spawn(options, [this, body = std::move(body)] {
    body();
    // The count goes down before the change is signalled, so a waiter sees it; nothing of this object is
    // touched once the lock is released (the owner, waiting for the count under it, may be gone then).
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    if (signal_) signal_->notify();
    ended_.notify_all();
  });
  // A failed spawn undoes both the count and the started entry, so started() lists only threads
  // that were spawned.
  if (!status) {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    started_.pop_back();
  }
  return status;
}

std::vector<CountedThreads::Started> CountedThreads::started() {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

int CountedThreads::running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

// True when the count reaches zero within the time-out; false when time runs out first.
bool CountedThreads::wait_all_ended(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return ended_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

class FakeToasts::FakeToast final : public HeldToast {
 public:
  FakeToast(FakeToasts& owner, std::string app_id) : owner_(owner), app_id_(std::move(app_id)) {}
  // With an error set, nothing is recorded and the answer is that failure. Otherwise the toast and
  // its handler are appended together, so activate(i) acts on the i-th shown toast. While holding,
  // done is parked in held_ and cleared here, so it is not also called now.
  void show(Done done) override {
    Status answer = Status::success();
    {
      std::lock_guard<std::mutex> lock(owner_.mutex_);
      if (owner_.error_) {
        answer = Status::failure(*owner_.error_);
      } else {
        owner_.shown_.push_back({app_id_, title_, line_, toast_document(title_, line_), bool(handler_)});
        owner_.handlers_.push_back(handler_);
      }
      if (owner_.holding_) {
        owner_.held_.push_back([done, answer] { done(answer); });
        done = nullptr;
      }
    }
    // The change is signalled before done runs, outside the lock.
    if (owner_.signal_) owner_.signal_->notify();
    if (done) done(answer);
  }

 private:
  FakeToasts& owner_;
  std::string app_id_;
};

// Each toast keeps a reference to this FakeToasts and reports into it when shown.
Result<std::unique_ptr<Toast>> FakeToasts::make(std::string_view app_id) {
  return std::unique_ptr<Toast>(std::make_unique<FakeToast>(*this, std::string(app_id)));
}

std::vector<FakeToasts::Shown> FakeToasts::shown() {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

// False for an index past the shown toasts or a toast shown without a handler; the handler runs
// outside the lock.
bool FakeToasts::activate(std::size_t index) {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= handlers_.size() || !handlers_[index]) return false;
    handler = handlers_[index];
  }
  handler();
  if (signal_) signal_->notify();
  return true;
}

void FakeToasts::fail_with(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = std::move(error);
}

void FakeToasts::hold_answers() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
}

// Stops holding, runs every parked answer in the order the toasts were shown, and returns whether
// any were parked.
bool FakeToasts::answer_held() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    held.swap(held_);
  }
  for (auto& answer : held) answer();
  if (signal_) signal_->notify();
  return !held.empty();
}

// Called with the lock held. Returns a copy only when a PNG is set and fits: a 2000-byte PNG with
// max_bytes 1024 gives nullptr.
std::shared_ptr<const std::string> FakeClipboard::answer(std::size_t max_bytes) {
  if (png_ && png_->size() <= max_bytes) return std::make_shared<const std::string>(*png_);
  return nullptr;
}

// Reads are counted even when held; a held read keeps its own max_bytes.
void FakeClipboard::read_png(std::size_t max_bytes, Done done) {
  std::shared_ptr<const std::string> png;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads_;
    if (holding_) {
      held_.emplace_back(max_bytes, std::move(done));
      return;
    }
    png = answer(max_bytes);
  }
  done(std::move(png));
}

void FakeClipboard::hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
}

// Each held read is answered with the PNG set at release time, the lock being retaken per answer
// so done always runs outside it.
void FakeClipboard::let_go() {
  std::vector<std::pair<std::size_t, Done>> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    held.swap(held_);
  }
  for (auto& [max_bytes, done] : held) {
    std::shared_ptr<const std::string> png;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      png = answer(max_bytes);
    }
    done(std::move(png));
  }
}

// nullopt clears the PNG, so later reads answer nullptr.
void FakeClipboard::set_png(std::optional<std::string> png) {
  std::lock_guard<std::mutex> lock(mutex_);
  png_ = std::move(png);
}

int FakeClipboard::reads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

}  // namespace kelvo::platform::headless
