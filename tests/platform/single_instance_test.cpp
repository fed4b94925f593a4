// The single-instance guard: the hand-over message, the guard's private folder, the lock and socket
// between a first and a second start, a guard left by a killed instance, and the component on a host.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>

#include <fcntl.h>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "foundation/log.h"
#include "platform/handover.h"
#include "platform/headless/host.h"
#include "platform/posix/single_instance.h"

using namespace kelvo;
using namespace kelvo::platform;
using posix::InstanceGuard;
using namespace std::string_literals;

namespace {

// Identifier for every guard in these tests. The tests expect the private folder, the lock file
// and the socket to be named after it, with the suffixes -sic, -sim and -siw.
constexpr const char* kId = "com.marelbrook.kelvo.desktop";

// Owns a fresh directory for one test. mkdtemp fills in the XXXXXX part, which is why the pattern
// is a mutable string. The destructor removes the whole tree, lock files and sockets included.
struct TempFolder {
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-guard-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// Answers only XDG_RUNTIME_DIR, with the given folder, and reports every other variable as unset,
// so the host's real environment never reaches the code under test. dir is captured by value so
// the lookup outlives its argument.
EnvLookup runtime_env(const std::filesystem::path& dir) {
  return [dir](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_RUNTIME_DIR") return dir.string();
    return std::nullopt;
  };
}

// What the first instance received, in order.
struct Received {
  // Guards messages so the test can read them while the receiver appends.
  std::mutex mutex;
  std::vector<std::string> messages;
  // The lambda captures this, so the Received must outlive every guard that was given this
  // receiver.
  InstanceGuard::Receiver receiver() {
    return [this](std::string_view message) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.emplace_back(message);
    };
  }
  // Returns a copy taken under the lock, so callers can inspect it without holding the mutex.
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
  }
};

// Sends raw bytes to the first instance's socket the way any process of the user could; true when the
// first instance answered.
bool send_raw(const std::filesystem::path& socket_path, uint32_t tag, uint32_t stated, std::string body) {
  // Frames a message by hand: two native-endian uint32 values, the tag and then the stated body
  // length, followed by the body bytes, which may differ from what was stated.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  // No first instance listening: nothing is sent and the answer counts as absent.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  // Sending the header separately from the body lets the tests state a length the body does not
  // have.
  uint32_t header[2] = {tag, stated};
  // The first instance may close before it has read everything: no SIGPIPE, the error is ignored.
  (void)!::send(fd, header, sizeof header, MSG_NOSIGNAL);
  (void)!::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // The answer is one byte. read returns 0 when the first instance closes without answering, so
  // answered is false in that case.
  char answer = 0;
  bool answered = ::read(fd, &answer, 1) == 1;
  ::close(fd);
  return answered;
}

}  // namespace

// The "s" literals keep the trailing NUL in the expected text. Without them, the comparison would
// stop at the end of the C string.
TEST(Handover, TheMessageIsFolderBarArgumentsAndOneNul) {
  EXPECT_EQ(handover_text("/home/ayşe", {"/usr/bin/kelvo-desktop", "--url", "https://crm.example/x?q=1"}),
            "/home/ayşe|/usr/bin/kelvo-desktop|--url|https://crm.example/x?q=1\0"s);
  // A folder that could not be read and pieces that are not text are empty text.
  EXPECT_EQ(handover_text(std::nullopt, {"kelvo", "\xff\xfe", "--test"}), "|kelvo||--test\0"s);
  // A folder that is not valid UTF-8 becomes empty text, leaving only the bar before "kelvo".
  EXPECT_EQ(handover_text("\xc3(", {"kelvo"}), "|kelvo\0"s);
}

// Each case is traced by name, so a failure shows which one broke.
TEST(Handover, TheReaderStopsAtNulDecodesLenientlyAndSplitsAtEveryBar) {
  struct Case {
    const char* name;
    std::string message;
    std::string cwd;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"folder and arguments",
       std::string("/tmp|kelvo|--url|https://x/\0", 28),
       "/tmp",
       {"kelvo", "--url", "https://x/"}},
      {"no bar: all of it is the folder", "/tmp/only", "/tmp/only", {}},
      {"invalid UTF-8 becomes U+FFFD", "/t\xffp|a\xc3(b", "/t\xEF\xBF\xBDp", {"a\xEF\xBF\xBD(b"}},
      {"nothing after the first NUL counts", std::string("/a|b\0|c|d", 9), "/a", {"b"}},
      {"a bar inside an argument splits it", "/|--url=https://x/?a|b", "/", {"--url=https://x/?a", "b"}},
      {"empty pieces stay", "||", "", {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first piece before a bar is the folder and every later piece is one argument, so with no
    // bar the whole text is the folder.
    Handover read = read_handover(c.message);
    EXPECT_EQ(read.cwd, c.cwd);
    EXPECT_EQ(read.args, c.args);
  }
}

TEST(Handover, AStartsTokensRideAsItsLastArgumentsAndOnlyFitOnesAreTaken) {
  // A token of exactly kMaxActivationTokenBytes is accepted, and one byte more is refused.
  const std::string longest(kMaxActivationTokenBytes, 'a');
  struct Case {
    const char* name;
    ActivationToken sent;
    ActivationToken taken;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"a Wayland token",
       {"7f3c1d0e-5b2a-4c61-9e8f-0a1b2c3d4e5f", ""},
       {"7f3c1d0e-5b2a-4c61-9e8f-0a1b2c3d4e5f", ""}},
      {"both", {"kwin-12", "host-41-0_TIME123"}, {"kwin-12", "host-41-0_TIME123"}},
      {"at the bound", {longest, ""}, {longest, ""}},
      {"longer than the bound", {longest + "a", "x"}, {"", "x"}},
      {"a bar would split the message", {"a|b", ""}, {}},
      {"space, control and non-ASCII characters", {"a b", "t\n\xc3\xa7"}, {}},
  };
  const std::vector<std::string> args{"/usr/bin/kelvo-desktop", "--url", "https://crm.example/"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The full round trip: the tokens are appended to the arguments, joined into a message, read
    // back, and then taken off the end.
    Handover read = read_handover(handover_text("/home/u", with_activation_arguments(args, c.sent)));
    // Each token is judged on its own. In "longer than the bound" the first token is dropped while
    // the second is kept, but a bar, space, control or non-ASCII byte yields no tokens at all.
    EXPECT_EQ(take_activation_arguments(read.args), c.taken);
    // Whether tokens are taken or refused, the arguments left are exactly the ones sent, so a
    // refused token never reaches the application as an argument.
    EXPECT_EQ(read.args, args);
  }

  // What arrives from another program of the user is checked again: unfit tokens are removed, not given;
  // an older start's message has none, and an argument that only looks like one before others stays.
  struct Received {
    const char* name;
    std::vector<std::string> args;
    ActivationToken taken;
    std::size_t left;
  };
  // In "an unfit token" the argument is removed yet nothing is returned, leaving 1. In "an empty
  // id" both token arguments go, and the empty id is returned as empty text. In "not last" a
  // following --test means nothing is a token, so all 3 stay. The first element is always the
  // program path, so it is never taken.
  const Received received[] = {
      {"an older start", {"kelvo", "--test"}, {}, 2},
      {"an unfit token", {"kelvo", "--activation-token=" + longest + "b"}, {}, 1},
      {"an empty id", {"kelvo", "--activation-token=t", "--startup-id="}, {"t", ""}, 1},
      {"not last", {"kelvo", "--activation-token=t", "--test"}, {}, 3},
      {"the program path alone is never taken", {"--activation-token=t"}, {}, 1},
  };
  for (const Received& r : received) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> rest = r.args;
    EXPECT_EQ(take_activation_arguments(rest), r.taken);
    EXPECT_EQ(rest.size(), r.left);
  }
}

// The folder is made under the runtime folder with mode 0700.
TEST(InstanceFolder, IsMadePrivateInTheRuntimeFolderAndRefusedWhenOthersCouldEnter) {
  TempFolder runtime;
  Result<std::filesystem::path> folder = posix::instance_folder(runtime_env(runtime.path), kId);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, runtime.path / "com.marelbrook.kelvo.desktop-sic");
  struct stat info {};
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ::chmod(folder->c_str(), 0755);
  EXPECT_FALSE(posix::instance_folder(runtime_env(runtime.path), kId));
  std::filesystem::remove(*folder);
  // A symlink in the folder's place is refused even though its target is the private 0700 temp
  // directory itself.
  std::filesystem::create_directory_symlink(runtime.path, *folder);
  EXPECT_FALSE(posix::instance_folder(runtime_env(runtime.path), kId));
}

// acquire either becomes the first instance, returning a guard, or hands message to the current
// holder. A null receiver is used for starts that are expected to hand over.
TEST(InstanceGuard, ASecondStartHandsItsMessageOverAndTheLockPassesOnAfterRelease) {
  TempFolder folder;
  Received first_got;
  InstanceGuard::Acquired first =
      InstanceGuard::acquire(folder.path, kId, "first", first_got.receiver(), std::chrono::seconds(10));
  ASSERT_EQ(first.outcome, InstanceGuard::Outcome::First) << first.error;
  // The lock file lives beside the socket.
  EXPECT_TRUE(std::filesystem::exists(folder.path / "com.marelbrook.kelvo.desktop-sim"));
  EXPECT_TRUE(std::filesystem::is_socket(folder.path / "com.marelbrook.kelvo.desktop-siw"));
  struct stat info {};
  ASSERT_EQ(::stat((folder.path / "com.marelbrook.kelvo.desktop-siw").c_str(), &info), 0);
  // The socket grants group and others no access, so only the user's own processes can connect.
  EXPECT_EQ(info.st_mode & 077, 0u);

  const std::string message = handover_text("/home", {"kelvo", "--url", "https://x/"});
  InstanceGuard::Acquired second =
      InstanceGuard::acquire(folder.path, kId, message, nullptr, std::chrono::seconds(10));
  // HandedOver is returned only after the receiver has run, which is why first_got can be checked
  // right away with no waiting.
  EXPECT_EQ(second.outcome, InstanceGuard::Outcome::HandedOver) << second.error;
  // The sender returns only once the first instance has handled the message.
  EXPECT_EQ(first_got.all(), std::vector<std::string>{message});

  // release removes the socket and frees the lock, so the third start becomes the first instance
  // again.
  first.guard->release();
  EXPECT_FALSE(std::filesystem::exists(folder.path / "com.marelbrook.kelvo.desktop-siw"));
  Received third_got;
  InstanceGuard::Acquired third =
      InstanceGuard::acquire(folder.path, kId, "third", third_got.receiver(), std::chrono::seconds(10));
  EXPECT_EQ(third.outcome, InstanceGuard::Outcome::First) << third.error;
}

// A runtime folder so deep that the socket's path does not fit a socket address (a session's folder
// under a long home, a test's temporary folders) still keeps one instance.
TEST(InstanceGuard, ASocketPathLongerThanAnAddressStillHandsOver) {
  TempFolder root;
  // Two 60-character levels under the temp directory push the socket path past sun_path.
  const std::filesystem::path folder = root.path / std::string(60, 'd') / std::string(60, 'e');
  std::filesystem::create_directories(folder);
  // This ensures the case really exercises a path longer than a socket address, rather than
  // passing trivially on a short temp directory.
  ASSERT_GT((folder / "com.marelbrook.kelvo.desktop-siw").string().size(), sizeof(sockaddr_un{}.sun_path));
  Received got;
  InstanceGuard::Acquired first =
      InstanceGuard::acquire(folder, kId, "", got.receiver(), std::chrono::seconds(10));
  ASSERT_EQ(first.outcome, InstanceGuard::Outcome::First) << first.error;
  EXPECT_TRUE(std::filesystem::exists(folder / "com.marelbrook.kelvo.desktop-siw"));
  InstanceGuard::Acquired second =
      InstanceGuard::acquire(folder, kId, "/x|kelvo", nullptr, std::chrono::seconds(10));
  EXPECT_EQ(second.outcome, InstanceGuard::Outcome::HandedOver) << second.error;
  EXPECT_EQ(got.all(), std::vector<std::string>{"/x|kelvo"});
  first.guard->release();
  EXPECT_FALSE(std::filesystem::exists(folder / "com.marelbrook.kelvo.desktop-siw"));
}

TEST(InstanceGuard, TheFirstInstanceReadsWithinTheBoundAndIgnoresOtherTagsAndEmptyMessages) {
  TempFolder folder;
  Received got;
  InstanceGuard::Acquired first =
      InstanceGuard::acquire(folder.path, kId, "", got.receiver(), std::chrono::seconds(10));
  ASSERT_EQ(first.outcome, InstanceGuard::Outcome::First) << first.error;
  const auto socket_path = folder.path / "com.marelbrook.kelvo.desktop-siw";
  // A foreign tag and an empty handover are both answered but never delivered, as the empty check
  // that follows shows.
  EXPECT_TRUE(send_raw(socket_path, 7, 3, "abc"));
  EXPECT_TRUE(send_raw(socket_path, kHandoverTag, 0, ""));
  EXPECT_TRUE(got.all().empty());
  // A stated length beyond the bound: only the bound is read (the sender's surplus is never read).
  EXPECT_TRUE(send_raw(socket_path, kHandoverTag, 1u << 30, std::string(kHandoverMaxBytes + 100, 'a')));
  // A message shorter than it says: the connection ends, nothing is delivered, the guard goes on.
  EXPECT_FALSE(send_raw(socket_path, kHandoverTag, 10, "abc"));
  // The bytes are delivered verbatim, NUL included. Stopping at the NUL is read_handover's job,
  // not the guard's.
  EXPECT_TRUE(send_raw(socket_path, kHandoverTag, 4, std::string("a|b\0", 4)));
  std::vector<std::string> all = got.all();
  ASSERT_EQ(all.size(), 2u);
  // From the body of kHandoverMaxBytes + 100 bytes, exactly the bound was delivered.
  EXPECT_EQ(all[0].size(), kHandoverMaxBytes);
  EXPECT_EQ(all[1], std::string("a|b\0", 4));
}

// Any program of the user can connect: idle connections beyond the queue's old size and a sender that
// states 64 KiB and trickles it hold no start back; the start is handed over while they are there.
TEST(InstanceGuard, IdleAndTricklingSendersDoNotHoldAStartBack) {
  TempFolder folder;
  Received got;
  InstanceGuard::Acquired first =
      InstanceGuard::acquire(folder.path, kId, "", got.receiver(), std::chrono::seconds(10));
  ASSERT_EQ(first.outcome, InstanceGuard::Outcome::First) << first.error;
  const auto socket_path = folder.path / "com.marelbrook.kelvo.desktop-siw";
  // Each call opens one more connection that the first instance has to accept.
  const auto connect_to = [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    return fd;
  };
  std::atomic<bool> done{false};
  std::thread trickler([&] {
    int fd = connect_to();
    // Stating 65536 bytes at one byte per 100 ms would take more than 6500 seconds to complete. A
    // handover within the 10 second wait therefore shows that the trickle is not waited for.
    uint32_t header[2] = {kHandoverTag, 64 * 1024};
    (void)!::send(fd, header, sizeof header, MSG_NOSIGNAL);
    // The loop also ends if the guard closes the connection and send fails.
    while (!done && ::send(fd, "a", 1, MSG_NOSIGNAL) == 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);
  });
  std::vector<int> idle;
  // These 40 connections send nothing and stay open until the end of the test.
  for (int i = 0; i < 40; ++i) idle.push_back(connect_to());

  const std::string message = handover_text("/home", {"kelvo"});
  InstanceGuard::Acquired second =
      InstanceGuard::acquire(folder.path, kId, message, nullptr, std::chrono::seconds(10));
  EXPECT_EQ(second.outcome, InstanceGuard::Outcome::HandedOver) << second.error;
  EXPECT_EQ(got.all(), std::vector<std::string>{message});
  // Stops the trickler only after the handover has been checked, so it was active throughout.
  done = true;
  trickler.join();
  for (int fd : idle) ::close(fd);
}

// A start that finds the lock held never becomes a second instance: it gives up when the holder cannot
// be reached within the wait, and is the first instance when the holder lets go meanwhile.
TEST(InstanceGuard, AStartThatFindsTheLockHeldGivesUpOrTakesItOverButNeverRunsBeside) {
  TempFolder folder;
  const auto lock_path = folder.path / "com.marelbrook.kelvo.desktop-sim";
  int holder = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
  // flock locks belong to an open file description, so this descriptor conflicts with the guard's
  // own open of the same file even within one process. No socket exists, so there is no holder to
  // reach.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);  // held by a process that does not listen
  InstanceGuard::Acquired refused =
      InstanceGuard::acquire(folder.path, kId, "/|kelvo", nullptr, std::chrono::milliseconds(500));
  EXPECT_EQ(refused.outcome, InstanceGuard::Outcome::GaveUp);
  EXPECT_FALSE(refused.error.empty());
  // Giving up yields no guard, and the error explains why.
  EXPECT_FALSE(refused.guard);

  std::thread let_go([&] {
    // The lock is freed 300 ms into the 10 second wait. The start that is waiting must then take
    // it over rather than give up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(holder);
  });
  Received got;
  InstanceGuard::Acquired taken =
      InstanceGuard::acquire(folder.path, kId, "/|kelvo", got.receiver(), std::chrono::seconds(10));
  let_go.join();
  EXPECT_EQ(taken.outcome, InstanceGuard::Outcome::First) << taken.error;
}

TEST(InstanceGuard, AGuardLeftByAKilledInstanceDoesNotBlockTheNextStart) {
  TempFolder folder;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // A child process holds the guard, so that killing it leaves behind exactly what a killed
  // instance leaves.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstanceGuard::Acquired held =
        InstanceGuard::acquire(folder.path, kId, "", nullptr, std::chrono::seconds(10));
    // The outcome is reported through the pipe, because the child's gtest expectations are never
    // seen by the parent.
    char outcome = held.outcome == InstanceGuard::Outcome::First ? 'F' : 'x';
    (void)!::write(ready[1], &outcome, 1);
    // The child blocks until SIGKILL and never reaches release.
    for (;;) ::pause();
  }
  char outcome = 0;
  ASSERT_EQ(::read(ready[0], &outcome, 1), 1);
  EXPECT_EQ(outcome, 'F');
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The stale socket file survives the kill. The lock dies with the process, so the next start
  // still becomes first.
  EXPECT_TRUE(std::filesystem::exists(folder.path / "com.marelbrook.kelvo.desktop-siw"));
  Received got;
  InstanceGuard::Acquired next =
      InstanceGuard::acquire(folder.path, kId, "", got.receiver(), std::chrono::seconds(10));
  EXPECT_EQ(next.outcome, InstanceGuard::Outcome::First) << next.error;
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(SingleInstanceComponent, TheCallbackRunsOnTheUiThreadAndAHandedOverStartEnds) {
  TempFolder runtime;
  headless::HeadlessHost host;
  std::mutex mutex;
  std::vector<std::string> calls;
  std::atomic<bool> on_ui{false};
  // Builds the settings shared by the starts in this test. Each differs only in its arguments, and
  // some add end_process or a different env.
  auto settings = [&](std::vector<std::string> args) {
    posix::SingleInstanceSettings s;
    s.identifier = kId;
    s.env = runtime_env(runtime.path);
    s.args = std::move(args);
    s.cwd = "/home/u";
    return s;
  };
  App app;
  app.components.push_back(posix::make_single_instance_component(
      settings({"kelvo"}), [&](Host& h, std::vector<std::string> args, std::string cwd) {
        on_ui = h.on_ui_thread();
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(cwd + " " + std::to_string(args.size()) + " " + args.back());
      }));
  ASSERT_TRUE(host.build(std::move(app)));
  // The host's loop runs on its own thread. The callback must run there, and h.on_ui_thread()
  // checks that it does.
  std::thread ui([&] { host.run(nullptr); });
  ASSERT_TRUE(host.wait_until([&] { return host.loop_running(); }));

  bool ended = false;
  posix::SingleInstanceSettings with_end = settings({"kelvo", "--url", "https://x/"});
  // end_process replaces ending the real process, so a handed-over start can be observed within
  // the test.
  with_end.end_process = [&] { ended = true; };
  // The desktop's token for the second start goes along with its command line.
  with_end.env = [&runtime](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_RUNTIME_DIR") return runtime.path.string();
    // Three arguments plus the token argument give the 4 seen by the callback. The token arrives
    // as the last argument, "--activation-token=tok-1".
    if (name == "XDG_ACTIVATION_TOKEN") return "tok-1";
    return std::nullopt;
  };
  auto second = posix::make_single_instance_component(std::move(with_end), nullptr);
  headless::HeadlessHost other;
  // initialize on a second host finds the first instance, hands its start over and calls
  // end_process.
  ASSERT_TRUE(second->initialize(other));
  EXPECT_TRUE(ended);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The handover returns only once the first instance has handled the message, so the call is
    // already recorded here.
    EXPECT_EQ(calls, std::vector<std::string>{"/home/u 4 --activation-token=tok-1"});
  }
  EXPECT_TRUE(on_ui);

  // The quit's early release: the next start is a first instance again.
  host.release_single_instance();
  host.exit(0);
  ui.join();
  bool third_ended = false;
  posix::SingleInstanceSettings third_settings = settings({"kelvo"});
  third_settings.end_process = [&] { third_ended = true; };
  auto third = posix::make_single_instance_component(std::move(third_settings), nullptr);
  headless::HeadlessHost third_host;
  ASSERT_TRUE(third->initialize(third_host));
  EXPECT_FALSE(third_ended);
}

TEST(SingleInstanceComponent, AStartThatCannotReachTheRunningOneSaysSoAndEnds) {
  TempFolder runtime;
  std::vector<std::string> lines;
  // With the filter at info, the single line counted below is the component's message about
  // failing to reach the running instance.
  log::set_filter_for_tests(*log::parse_filter("info"));
  log::set_sink_for_tests([&lines](std::string_view line) { lines.emplace_back(line); });
  Result<std::filesystem::path> folder = posix::instance_folder(runtime_env(runtime.path), kId);
  ASSERT_TRUE(folder);
  // The lock file is placed inside the folder that the component derives from the same
  // environment, so the component finds the lock held and no socket to reach.
  int holder = ::open((*folder / "com.marelbrook.kelvo.desktop-sim").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  posix::SingleInstanceSettings settings;
  settings.identifier = kId;
  settings.env = runtime_env(runtime.path);
  settings.args = {"kelvo"};
  // A short wait keeps the giving-up case quick.
  settings.wait = std::chrono::milliseconds(300);
  bool ended = false;
  settings.end_process = [&] { ended = true; };
  auto component = posix::make_single_instance_component(std::move(settings), nullptr);
  headless::HeadlessHost host;
  ASSERT_TRUE(component->initialize(host));
  EXPECT_TRUE(ended);
  log::reset_for_tests();
  ASSERT_EQ(lines.size(), 1u);
  // The text must be followed by error=, so the reason for the failure is logged with it.
  EXPECT_NE(lines[0].find("çalışan kopyaya ulaşılamadı, bu başlatma sonlanıyor error="), std::string::npos)
      << lines[0];
  ::close(holder);
}
