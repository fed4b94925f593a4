// posix/single_instance.cpp: the lock file, the listening socket and its thread, the sender's side and
// the component that ties them to the host.
#include "platform/posix/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "platform/handover.h"

namespace kelvo::platform::posix {

namespace {

// How long the first instance waits for a sender's whole message from its connection on.
constexpr int kMessageDeadlineMs = 1000;
// The senders served at once, and the connections taken from the queue in one turn.
constexpr std::size_t kMaxSenders = 16;
constexpr int kAcceptsPerTurn = 256;
// The queue of connections the system keeps for the listener.
constexpr int kListenBacklog = 128;
// The pause between two tries of a start that finds the lock held.
constexpr std::chrono::milliseconds kRetryPause{100};
constexpr const char* kGaveUpLog = "çalışan kopyaya ulaşılamadı, bu başlatma sonlanıyor";
// The longest command line read from the system.
constexpr std::size_t kMaxCommandLine = 1 << 20;

std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void set_timeouts(int fd, std::chrono::milliseconds wait) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// True when the process at the other end of the socket runs as this user.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::geteuid();
}

bool socket_address(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The socket's address in the guard's folder. A socket path longer than an address holds (a deep
// runtime folder) is reached through a descriptor of the folder instead, by its link in /proc/self/fd;
// the descriptor stays open as long as this record, for the bind or connect made with the address.
struct SocketAddress {
  sockaddr_un address{};
  int folder_fd = -1;
  SocketAddress() = default;
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;
  ~SocketAddress() { close_fd(folder_fd); }

  bool make(const std::filesystem::path& folder, const std::string& name) {
    if (socket_address(folder / name, address)) return true;
    folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return false;
    return socket_address(std::filesystem::path("/proc/self/fd") / std::to_string(folder_fd) / name, address);
  }
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// A message on the socket: the tag and the byte count (both 32-bit, in this machine's order), the bytes.
struct Header {
  uint32_t tag;
  uint32_t length;
};

}  // namespace

InstanceNames instance_names(std::string_view identifier) {
  const std::string id(identifier);
  return {id + "-sim", id + "-sic", id + "-siw"};
}

Result<std::filesystem::path> instance_folder(const EnvLookup& env, std::string_view identifier) {
  using R = Result<std::filesystem::path>;
  std::filesystem::path folder;
  std::optional<std::string> runtime = env ? env("XDG_RUNTIME_DIR") : std::nullopt;
  if (runtime && !runtime->empty() && (*runtime)[0] == '/') {
    folder = std::filesystem::path(*runtime) / instance_names(identifier).folder;
  } else {
    folder = std::filesystem::temp_directory_path() /
             (instance_names(identifier).folder + "-" + std::to_string(::geteuid()));
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return R::failure(system_error("mkdir"));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return R::failure(system_error("lstat"));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
    return R::failure("the guard's folder is not a private folder of this user: " + folder.string());
  return R(folder);
}

struct InstanceGuard::Shared {
  std::mutex mutex;
  bool released = false;
  int lock_fd = -1;
  int listen_fd = -1;
  int wake_read = -1, wake_write = -1;
  std::filesystem::path socket_path;
  Receiver receive;
  std::thread listener;
  ~Shared() {
    close_fd(lock_fd);
    close_fd(listen_fd);
    close_fd(wake_read);
    close_fd(wake_write);
  }
};

namespace {

// One connected sender on the listening thread: what it has sent so far, read without waiting.
struct Sender {
  int fd = -1;
  std::chrono::steady_clock::time_point deadline;
  std::string bytes;  // the header, then the message
  std::size_t wanted = sizeof(Header);
  bool have_header = false;
  uint32_t tag = 0;
};

// Reads what the sender has sent; true once the whole message is there (the header's length, at most the
// message bound), false while more is to come. `gone` is set when the sender closed or failed first.
bool read_available(Sender& sender, bool& gone) {
  gone = false;
  for (;;) {
    char buffer[4096];
    const std::size_t room = std::min(sizeof buffer, sender.wanted - sender.bytes.size());
    if (room == 0) break;
    ssize_t got = ::recv(sender.fd, buffer, room, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (got <= 0) {
      gone = true;
      return false;
    }
    sender.bytes.append(buffer, static_cast<std::size_t>(got));
    if (!sender.have_header && sender.bytes.size() == sizeof(Header)) {
      Header header{};
      std::memcpy(&header, sender.bytes.data(), sizeof header);
      sender.have_header = true;
      sender.tag = header.tag;
      sender.bytes.clear();
      sender.wanted = std::min<std::size_t>(header.length, kHandoverMaxBytes);
    }
  }
  return sender.have_header && sender.bytes.size() == sender.wanted;
}

// Serves the senders side by side on one thread: every sender's whole message has kMessageDeadlineMs
// from its connection, at most kMaxSenders are served at once (a new one takes the place of the oldest),
// and none is waited for: a sender that trickles or idles holds no other back.
void listen_loop(InstanceGuard::Shared* shared) {
  using Clock = std::chrono::steady_clock;
  std::vector<Sender> senders;
  const auto drop = [&senders](std::size_t i) {
    ::close(senders[i].fd);
    senders.erase(senders.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    std::vector<pollfd> watched = {{shared->listen_fd, POLLIN, 0}, {shared->wake_read, POLLIN, 0}};
    for (const Sender& sender : senders) watched.push_back({sender.fd, POLLIN, 0});
    int timeout = -1;
    const Clock::time_point now = Clock::now();
    for (const Sender& sender : senders) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(sender.deadline - now).count();
      timeout = timeout < 0 ? static_cast<int>(std::max<long long>(left, 0))
                            : std::min(timeout, static_cast<int>(std::max<long long>(left, 0)));
    }
    int ready = ::poll(watched.data(), watched.size(), timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || watched[1].revents != 0) break;
    if (watched[0].revents & (POLLERR | POLLNVAL)) break;

    // The messages of those that sent them whole, in the order they connected.
    for (std::size_t i = 0, w = 2; i < senders.size(); ++w) {
      if (watched[w].revents == 0) {
        ++i;
        continue;
      }
      bool gone = false;
      if (read_available(senders[i], gone)) {
        Sender& sender = senders[i];
        if (sender.tag == kHandoverTag && !sender.bytes.empty() && shared->receive)
          shared->receive(sender.bytes);
        (void)::send(sender.fd, "\1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        drop(i);
      } else if (gone) {
        drop(i);
      } else {
        ++i;
      }
    }
    const Clock::time_point after = Clock::now();
    for (std::size_t i = 0; i < senders.size();) {
      if (senders[i].deadline <= after)
        drop(i);
      else
        ++i;
    }

    if (watched[0].revents & POLLIN) {
      // Every connection waiting now, so that idle ones cannot fill the queue before a real start.
      for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
        int fd = ::accept4(shared->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        if (!peer_is_this_user(fd)) {
          ::close(fd);
          continue;
        }
        if (senders.size() >= kMaxSenders) drop(0);
        Sender sender;
        sender.fd = fd;
        sender.deadline = Clock::now() + std::chrono::milliseconds(kMessageDeadlineMs);
        senders.push_back(std::move(sender));
        // A start writes its message as it connects: it is often whole already.
        bool gone = false;
        Sender& added = senders.back();
        if (read_available(added, gone)) {
          if (added.tag == kHandoverTag && !added.bytes.empty() && shared->receive)
            shared->receive(added.bytes);
          (void)::send(added.fd, "\1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          drop(senders.size() - 1);
        } else if (gone) {
          drop(senders.size() - 1);
        }
      }
    }
  }
  for (Sender& sender : senders) ::close(sender.fd);
}

// One try at handing the message over: sent and answered, not delivered (nothing listens, or the holder
// dropped the connection unanswered: worth another try), or sent without an answer before the deadline.
enum class Try { Answered, NotDelivered, Unanswered };
Try hand_over(const sockaddr_un& address, std::string_view message, std::chrono::milliseconds left,
              std::string& error) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = system_error("socket");
    return Try::NotDelivered;
  }
  set_timeouts(fd, std::max(left, std::chrono::milliseconds(1)));
  Try outcome = Try::NotDelivered;
  Header header{kHandoverTag, static_cast<uint32_t>(message.size())};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = system_error("connect");
  } else if (!peer_is_this_user(fd)) {
    error = "the socket belongs to another user";
  } else if (!write_all(fd, std::string_view(reinterpret_cast<const char*>(&header), sizeof header)) ||
             !write_all(fd, message)) {
    error = system_error("send");
  } else {
    char answer = 0;
    ssize_t got;
    do {
      got = ::recv(fd, &answer, 1, 0);
    } while (got < 0 && errno == EINTR);
    if (got == 1) {
      outcome = Try::Answered;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      error = "the running instance did not answer in time";
      outcome = Try::Unanswered;
    } else {
      error = "the running instance closed the connection unanswered";
    }
  }
  ::close(fd);
  return outcome;
}

}  // namespace

InstanceGuard::InstanceGuard(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

InstanceGuard::~InstanceGuard() {
  release();
  if (shared_->listener.joinable()) shared_->listener.join();
}

void InstanceGuard::release() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->released) return;
  shared_->released = true;
  // The socket goes first, so that a start after this one finds neither it nor the lock held.
  ::unlink(shared_->socket_path.c_str());
  if (shared_->wake_write >= 0) (void)!::write(shared_->wake_write, "x", 1);
  close_fd(shared_->lock_fd);
}

InstanceGuard::Acquired InstanceGuard::acquire(const std::filesystem::path& folder,
                                               std::string_view identifier, std::string_view message,
                                               Receiver receive, std::chrono::milliseconds wait) {
  Acquired acquired;
  const InstanceNames names = instance_names(identifier);
  auto shared = std::make_shared<Shared>();
  shared->socket_path = folder / names.socket;
  SocketAddress where;
  if (!where.make(folder, names.socket)) {
    acquired.error = "socket path too long";
    return acquired;
  }
  const sockaddr_un& address = where.address;
  const std::filesystem::path lock_path = folder / names.lock;
  shared->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (shared->lock_fd < 0) {
    acquired.error = system_error("open lock");
    return acquired;
  }
  // Another instance holds the lock: hand the message over, trying again within the wait (the holder
  // may not listen yet, or be busy with other senders). When the holder ends meanwhile its lock is free
  // and this start is the first instance after all.
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(shared->lock_fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK) {
      acquired.error = system_error("flock");
      return acquired;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      acquired.outcome = Outcome::GaveUp;
      if (acquired.error.empty()) acquired.error = "the running instance could not be reached";
      return acquired;
    }
    const Try tried = hand_over(address, message, left, acquired.error);
    if (tried == Try::Answered) {
      acquired.outcome = Outcome::HandedOver;
      acquired.error.clear();
      return acquired;
    }
    if (tried == Try::Unanswered) {
      // Sent whole, and the holder took it in but did not answer within the wait: it has it.
      acquired.outcome = Outcome::GaveUp;
      return acquired;
    }
    std::this_thread::sleep_for(std::min(kRetryPause, std::max(left, std::chrono::milliseconds(1))));
  }

  // The first instance: a fresh socket in place of any left by an instance that was killed.
  ::unlink(shared->socket_path.c_str());
  // Not blocking: the listening thread takes every waiting connection and then goes back to its poll.
  shared->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int wake[2];
  if (shared->listen_fd < 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
    acquired.error = system_error("socket");
    return acquired;
  }
  shared->wake_read = wake[0];
  shared->wake_write = wake[1];
  if (::bind(shared->listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(shared->socket_path.c_str(), 0600) != 0 || ::listen(shared->listen_fd, kListenBacklog) != 0) {
    acquired.error = system_error("listen");
    ::unlink(shared->socket_path.c_str());
    return acquired;
  }
  shared->receive = std::move(receive);
  // The thread reads the shared record only; the guard outlives it (its destructor joins).
  shared->listener = std::thread(listen_loop, shared.get());
  acquired.outcome = Outcome::First;
  acquired.guard.reset(new InstanceGuard(std::move(shared)));
  return acquired;
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all;
  char buffer[4096];
  while (in && all.size() < kMaxCommandLine) {
    in.read(buffer, sizeof buffer);
    all.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::optional<std::string> current_folder() {
  std::error_code error;
  std::filesystem::path here = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return here.string();
}

namespace {

class SingleInstanceComponent final : public Component {
 public:
  SingleInstanceComponent(SingleInstanceSettings settings, SecondInstanceCallback callback)
      : settings_(std::move(settings)), callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }

  Status initialize(Host& host) override {
    // Without a usable folder this start runs as a normal instance; nothing is reported.
    Result<std::filesystem::path> folder = instance_folder(settings_.env, settings_.identifier);
    if (!folder) return Status::success();
    SecondInstanceCallback callback = callback_;
    auto receive = [&host, callback](std::string_view message) {
      Handover handover = read_handover(message);
      (void)host.call_on_ui([&] {
        if (callback) callback(host, std::move(handover.args), std::move(handover.cwd));
        return true;
      });
    };
    // The desktop's token for this start lets the running program bring its window forward: a Wayland
    // compositor raises a window only with one.
    ActivationToken token;
    if (settings_.env) {
      token.wayland = settings_.env("XDG_ACTIVATION_TOKEN").value_or("");
      token.x11 = settings_.env("DESKTOP_STARTUP_ID").value_or("");
    }
    std::string message = handover_text(settings_.cwd, with_activation_arguments(settings_.args, token));
    InstanceGuard::Acquired acquired =
        InstanceGuard::acquire(*folder, settings_.identifier, message, std::move(receive), settings_.wait);
    switch (acquired.outcome) {
      case InstanceGuard::Outcome::First: {
        guard_ = std::move(acquired.guard);
        InstanceGuard* guard = guard_.get();
        host.set_single_instance_release([guard] { guard->release(); });
        break;
      }
      case InstanceGuard::Outcome::HandedOver:
        if (settings_.end_process) settings_.end_process();
        break;
      case InstanceGuard::Outcome::GaveUp:
        // Another instance runs: this start must not become a second one, even when it cannot reach it.
        log::warn(log::target::main, kGaveUpLog, {log::display("error", acquired.error)});
        if (settings_.end_process) settings_.end_process();
        break;
      case InstanceGuard::Outcome::Alone:
        break;
    }
    return Status::success();
  }

  void on_exit(Host& host) override { host.release_single_instance(); }

 private:
  SingleInstanceSettings settings_;
  SecondInstanceCallback callback_;
  std::unique_ptr<InstanceGuard> guard_;
};

}  // namespace

std::unique_ptr<Component> make_single_instance_component(SingleInstanceSettings settings,
                                                          SecondInstanceCallback on_second_instance) {
  return std::make_unique<SingleInstanceComponent>(std::move(settings), std::move(on_second_instance));
}

}  // namespace kelvo::platform::posix
