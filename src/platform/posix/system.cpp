// system.cpp: the POSIX implementations of the services.
#include "platform/posix/system.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace kelvo::platform::posix {

// Uses the steady clock, so the time points only measure intervals and do not follow changes to
// the wall clock.
Clock::TimePoint SystemClock::now() {
  return std::chrono::steady_clock::now();
}
void SystemClock::sleep_for(Duration duration) {
  std::this_thread::sleep_for(duration);
}

// Takes the XDG variable only when it is an absolute path. Otherwise it falls back to HOME joined
// with the suffix, and gives nothing when neither is usable. For example, with XDG_CONFIG_HOME
// unset and HOME=/home/u, the result is /home/u/.config.
std::optional<std::filesystem::path> SystemFolders::base(const char* xdg_name, const char* home_suffix) {
  std::optional<std::string> xdg = env_ ? env_(xdg_name) : std::nullopt;
  if (xdg && !xdg->empty() && xdg->front() == '/') return std::filesystem::path(*xdg);
  std::optional<std::string> home = env_ ? env_("HOME") : std::nullopt;
  if (home && !home->empty()) return std::filesystem::path(*home) / home_suffix;
  return std::nullopt;
}

// Per-application settings folder: the config base with the identifier appended, or nothing when
// no base can be found.
std::optional<std::filesystem::path> SystemFolders::roaming_data_dir(std::string_view identifier) {
  auto dir = base("XDG_CONFIG_HOME", ".config");
  if (!dir) return std::nullopt;
  return *dir / std::string(identifier);
}

// Same lookup as roaming_data_dir, but over XDG_DATA_HOME with ~/.local/share as the fallback.
std::optional<std::filesystem::path> SystemFolders::local_data_dir(std::string_view identifier) {
  auto dir = base("XDG_DATA_HOME", ".local/share");
  if (!dir) return std::nullopt;
  return *dir / std::string(identifier);
}

// Reads the whole file, up to max_bytes. It opens without following a blocking FIFO, checks the
// type and size on the open descriptor, and then reads until end of file.
Result<std::string> SystemFiles::read(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking open, so a FIFO in the file's place cannot hold the caller; only regular files are read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Result<std::string>::failure(std::strerror(errno));
  // Every failure after the open goes through this lambda, so the descriptor is closed on each
  // early return.
  auto fail = [fd](std::string error) {
    ::close(fd);
    return Result<std::string>::failure(std::move(error));
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  // The declared size is checked before any byte is read, so a file already too large fails at
  // once with the same message as one that grows.
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return fail(too_large);
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    // Content never exceeds max_bytes, so the subtraction cannot wrap. A file that grew past its
    // stat size during the read is refused here rather than truncated.
    if (static_cast<std::size_t>(got) > max_bytes - content.size()) return fail(too_large);  // it grew
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

namespace {

// What follows a file's name in the name of its temporary file: this, then a random decimal number.
constexpr std::string_view kTemporaryMark = ".tmp-";

// Matches names of the form <something>.tmp-<digits>. The last ".tmp-" must not start the name,
// and it must be followed by 1 to 20 decimal digits only. For example, "a.json.tmp-4821" matches;
// ".tmp-7" and "a.tmp-12x" do not.
bool is_temporary_name(std::string_view name) {
  const std::size_t at = name.rfind(kTemporaryMark);
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view number = name.substr(at + kTemporaryMark.size());
  return !number.empty() && number.size() <= 20 &&
         number.find_first_not_of("0123456789") == std::string_view::npos;
}

// Writes a unique temporary file beside the path with the mode, syncs it and renames it over the path.
Status replace_with_mode(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  std::random_device random;
  std::filesystem::path temporary = path;
  // The temporary file sits in the same folder as the target, so the final rename stays within one
  // file system.
  temporary += std::string(kTemporaryMark) + std::to_string(random());
  // O_EXCL makes the create fail if that name already exists. There is no retry, so a name
  // collision is reported as a failure.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Status::failure(std::strerror(errno));
  // The umask may only narrow the mode at creation; a private file gets exactly its mode.
  if (mode == 0600 && ::fchmod(fd, mode) != 0) {
    std::string error = std::strerror(errno);
    ::close(fd);
    ::unlink(temporary.c_str());
    return Status::failure(error);
  }
  const char* data = content.data();
  std::size_t left = content.size();
  // write may write fewer bytes than asked. The loop advances by what was written and restarts
  // after EINTR. Any other error removes the temporary file.
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      std::string error = std::strerror(errno);
      ::close(fd);
      ::unlink(temporary.c_str());
      return Status::failure(error);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // The descriptor is closed whatever the sync gave; the first failure is the one reported.
  const bool synced = ::fsync(fd) == 0;
  // errno is saved before close, which may overwrite it. If the sync failed, its error is
  // reported; otherwise the error from close is reported.
  const int sync_error = errno;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    std::string error = std::strerror(synced ? errno : sync_error);
    ::unlink(temporary.c_str());
    return Status::failure(error);
  }
  // On success the path is replaced in one step, so readers see either the old content or the new
  // content in full. On failure the temporary file is removed.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    std::string error = std::strerror(errno);
    ::unlink(temporary.c_str());
    return Status::failure(error);
  }
  return Status::success();
}

// The folder for private files: its parents as create_dirs makes them, itself with mode 0700. An
// existing folder of ours that others may enter is tightened; a link in its place is refused.
Status make_private_dir(const std::filesystem::path& dir) {
  // An empty path means the file has no parent folder to prepare.
  if (dir.empty()) return Status::success();
  std::error_code error;
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), error);
    if (error) return Status::failure(error.message());
  }
  // A folder created here already has mode 0700 apart from the umask, which can only narrow it.
  // Only an existing entry needs the checks below.
  if (::mkdir(dir.c_str(), 0700) == 0) return Status::success();
  if (errno != EEXIST) return Status::failure(std::strerror(errno));
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return Status::failure(std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return Status::failure("not a folder");
  // Clears the group and other bits of a folder this user owns; for example, 0755 becomes 0700.
  if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0 &&
      ::chmod(dir.c_str(), info.st_mode & 0700) != 0) {
    return Status::failure(std::strerror(errno));
  }
  return Status::success();
}

}  // namespace

// Mode 0644 at creation, narrowed by the umask; no fchmod follows for this mode.
Status SystemFiles::replace(const std::filesystem::path& path, std::string_view content) {
  return replace_with_mode(path, content, 0644);
}

Status SystemFiles::replace_private(const std::filesystem::path& path, std::string_view content) {
  // The parent folder is made private before the file is written, and any failure is returned
  // unchanged.
  if (Status dir = make_private_dir(path.parent_path()); !dir) return dir;
  return replace_with_mode(path, content, 0600);
}

// Returns true when the mode was narrowed (for example, 0644 becomes 0600) and false when the file
// was already private. O_NOFOLLOW makes the open fail on a symbolic link, so its target is never
// changed.
Result<bool> SystemFiles::make_private(const std::filesystem::path& path) {
  using R = Result<bool>;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return R::failure(std::strerror(errno));
  struct stat info {};
  R result = R(false);
  if (::fstat(fd, &info) != 0) {
    result = R::failure(std::strerror(errno));
  } else if (!S_ISREG(info.st_mode)) {
    result = R::failure("not a regular file");
  } else if ((info.st_mode & 077) != 0) {
    result = ::fchmod(fd, info.st_mode & 0700) == 0 ? R(true) : R::failure(std::strerror(errno));
  }
  ::close(fd);
  return result;
}

Status SystemFiles::remove(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return Status::failure(std::strerror(errno));
  return Status::success();
}

// Removes old temporary files left by replace_with_mode in the folder. A missing folder gives an
// empty list. Other errors opening the folder, or an error while iterating, add one entry for the
// folder itself; an iteration error ends the scan.
std::vector<Files::RemovedFile> SystemFiles::remove_stale_temporaries(const std::filesystem::path& folder,
                                                                      std::chrono::seconds min_age) {
  std::vector<RemovedFile> outcome;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    if (error != std::errc::no_such_file_or_directory)
      outcome.push_back({folder, Status::failure(error.message())});
    return outcome;
  }
  const auto now = std::chrono::system_clock::now();
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) {
      outcome.push_back({folder, Status::failure(error.message())});
      break;
    }
    const std::filesystem::path path = entries->path();
    if (!is_temporary_name(path.filename().string())) continue;
    // Only a plain file of this user: a link or another's file in the folder is not ours to remove.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    // Converts the modification time from seconds and nanoseconds into a system_clock time point,
    // so it can be compared with now.
    const auto written =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    // A younger file may belong to a replace still in progress, so it is kept. Only files at least
    // min_age old are removed.
    if (now - written < min_age) continue;
    outcome.push_back({path, remove(path)});
  }
  return outcome;
}

Status SystemFiles::create_dirs(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return Status::failure(error.message());
  return Status::success();
}

// Resolves stream addresses of any family. Each result is returned as numeric text together with
// the requested port.
Result<std::vector<SocketAddress>> SystemNetwork::resolve(std::string_view host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string name(host);
  // Bracketed IPv6 literals as URLs write them.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return Result<std::vector<SocketAddress>>::failure(::gai_strerror(rc));
  std::vector<SocketAddress> addresses;
  for (addrinfo* it = found; it != nullptr; it = it->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (it->ai_family == AF_INET)
      raw = &reinterpret_cast<sockaddr_in*>(it->ai_addr)->sin_addr;
    else if (it->ai_family == AF_INET6)
      raw = &reinterpret_cast<sockaddr_in6*>(it->ai_addr)->sin6_addr;
    // Entries that are neither IPv4 nor IPv6, or that cannot be formatted as text, are skipped, so
    // the list can be empty even when resolution succeeds.
    if (raw == nullptr || ::inet_ntop(it->ai_family, raw, text, sizeof text) == nullptr) continue;
    addresses.push_back({text, port});
  }
  ::freeaddrinfo(found);
  return addresses;
}

// The text is tried first as IPv4 and then as IPv6; any other text gives false. The connect is
// non-blocking and is waited on with poll for up to the timeout, then checked through SO_ERROR.
// The socket is always closed, so only whether the address was reachable is reported.
bool SystemNetwork::try_connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address.ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(address.port);
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, address.ip.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(address.port);
    length = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = false;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length);
  if (rc == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    int ready;
    do {
      // A poll interrupted by a signal restarts with the full timeout again.
      ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 1) {
      int error = 0;
      socklen_t size = sizeof error;
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
  }
  ::close(fd);
  return connected;
}

namespace {
// Heap record passed to the new thread, which takes ownership of it in thread_main.
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};
void* thread_main(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  // The name is cut to 15 characters, because Linux thread names hold at most 16 bytes including
  // the terminator.
  if (!start->name.empty()) ::pthread_setname_np(::pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}
}  // namespace

// The thread is detached, so no handle is returned and no join is possible. A stack size of 0
// keeps the system default.
Status SystemThreads::spawn(const ThreadOptions& options, std::function<void()> body) {
  pthread_attr_t attributes;
  if (int rc = ::pthread_attr_init(&attributes); rc != 0) return Status::failure(std::strerror(rc));
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (options.stack_size != 0) {
    if (int rc = ::pthread_attr_setstacksize(&attributes, options.stack_size); rc != 0) {
      ::pthread_attr_destroy(&attributes);
      return Status::failure(std::strerror(rc));
    }
  }
  auto* owned = new ThreadStart{options.name, std::move(body)};
  pthread_t thread;
  int rc = ::pthread_create(&thread, &attributes, &thread_main, owned);
  ::pthread_attr_destroy(&attributes);
  if (rc != 0) {
    // pthread_create failed, so the thread never took ownership of the record, and it is freed
    // here.
    delete owned;
    return Status::failure(std::strerror(rc));
  }
  return Status::success();
}

// The executable's path is read once here, through /proc/self/exe. If the link cannot be read,
// program_ stays empty.
SystemProcess::SystemProcess() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) program_ = program.string();
}

Status SystemProcess::hand_off_to_installer(const InstallerLaunch&, const std::function<void()>&) {
  return Status::failure(kNoInstallerText);
}

// args are used unchanged as the new argv, so args[0] becomes the program's argv[0]. The file that
// is run is chosen separately. execv returns only when it fails.
Status SystemProcess::restart(const std::vector<std::string>& args) {
  if (args.empty()) return Status::failure("no program arguments to restart with");
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The running file may have been replaced since: its path, not the file this process maps.
  ::execv(program_.empty() ? "/proc/self/exe" : program_.c_str(), argv.data());
  return Status::failure(std::string("the program could not be started again: ") + std::strerror(errno));
}

}  // namespace kelvo::platform::posix
