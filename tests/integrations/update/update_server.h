// update_server.h: the loopback HTTPS release server of the update tests (update_server.py), with its
// own certificate that only the test trusts.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace kelvo::testing {

class UpdateServer {
 public:
  // Forks a child that replaces itself with the Python server, then blocks until the child writes
  // its port file. The order matters: the port and certificate are only read after that file
  // appears.
  explicit UpdateServer(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(root());
    // KELVO_SOURCE_DIR must be defined at build time, so the script is found wherever the test
    // binary runs.
    const std::string script = std::string(KELVO_SOURCE_DIR) + "/tests/integrations/update/update_server.py";
    const std::string root_arg = root().string(), cert_arg = (dir / "cert.pem").string(),
                      port_arg = (dir / "port").string(), log_arg = (dir / "requests.log").string();
    // In the child, fork returns 0. Everything in the block below runs only there.
    pid_ = ::fork();
    // If execlp fails, the child leaves with _exit(127), so it never returns into the test's own
    // code or runs its destructors.
    if (pid_ == 0) {
      ::execlp("python3", "python3", script.c_str(), "--root", root_arg.c_str(), "--cert-out",
               cert_arg.c_str(), "--port-file", port_arg.c_str(), "--log", log_arg.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Polls at most 3000 times, 10 ms apart: about 30 seconds. If the file never appears, read
    // returns an empty string and std::stoi throws std::invalid_argument out of the constructor.
    for (int i = 0; i < 3000 && !std::filesystem::exists(dir / "port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port_ = std::stoi(read(dir / "port"));
    pem_ = read(dir / "cert.pem");
  }
  // Sends SIGTERM and then reaps the child with waitpid, so no zombie is left behind. Nothing is
  // sent when fork failed and pid_ stayed negative.
  ~UpdateServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Copying is deleted so that two objects never signal and reap the same child.
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::filesystem::path root() const { return dir_ / "root"; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }
  const std::string& pem() const { return pem_; }
  // Writes a file the server serves at /name (with .status, .204, .stall and .redirect beside it as markers).
  void put(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories((root() / name).parent_path());
    std::ofstream(root() / name, std::ios::binary) << content;
  }
  // Reads the whole request log again on each call, so it always shows everything the server has
  // logged so far.
  std::string requests() const { return read(dir_ / "requests.log"); }

 private:
  // Reads the file as raw bytes. A file that is missing or unreadable gives an empty string.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string pem_;
};

}  // namespace kelvo::testing
