// tls_server.cpp: test-time certificates and the loopback HTTPS server process.
#include "tests/tls/tls_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kelvo::testing {
namespace {

// Reads the whole file as raw bytes; a file that cannot be opened yields empty text.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Output is discarded; any non-zero status from std::system throws with the command text.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("command failed: " + command);
  }
}

std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace

std::string TestRoot::pem() const {
  return read_text(cert);
}

TestRoot make_test_root(const std::filesystem::path& dir, const std::string& name) {
  TestRoot root{dir / (name + ".pem"), dir / (name + ".key")};
  // Writes an unencrypted P-256 key and a two-day self-signed CA certificate that is allowed to
  // sign the server's leaf.
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=" + name +
      "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
      quoted(root.key) + " -out " + quoted(root.cert));
  return root;
}

TlsServer::TlsServer(const std::filesystem::path& dir, const TestRoot& signer) {
  auto key = dir / "server.key", csr = dir / "server.csr", cert = dir / "server.pem",
       ext = dir / "server.ext";
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n";
  run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 "
      "-keyout " +
      quoted(key) + " -out " + quoted(csr));
  // The serial file lives beside this server's own files: tests run side by side share one signer, and a
  // serial file next to it would be written by several of them at once.
  run("openssl x509 -req -in " + quoted(csr) + " -CA " + quoted(signer.cert) + " -CAkey " +
      quoted(signer.key) + " -CAcreateserial -CAserial " + quoted(dir / "signer.srl") + " -days 2 -extfile " +
      quoted(ext) + " -out " + quoted(cert));
  log_ = dir / "requests.log";
  auto port_file = dir / "port";
  // A port file left by an earlier server in this folder would let the wait below read a stale
  // port.
  std::filesystem::remove(port_file);
  std::string script = std::string(KELVO_SOURCE_DIR) + "/tests/tls/https_test_server.py";
  pid_ = fork();
  if (pid_ == 0) {
    execl("/usr/bin/python3", "python3", script.c_str(), "--cert", cert.c_str(), "--key", key.c_str(),
          "--port-file", port_file.c_str(), "--log", log_.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit skips the parent's exit handlers and the buffers copied
    // into the child.
    _exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("cannot start the test server");
  // Waits up to 1000 × 10 ms, about 10 seconds, for the script to write its port.
  for (int i = 0; i < 1000 && !std::filesystem::exists(port_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!std::filesystem::exists(port_file)) throw std::runtime_error("the test server did not start");
  port_ = static_cast<uint16_t>(std::stoi(read_text(port_file)));
}

TlsServer::~TlsServer() {
  if (pid_ > 0) {
    // waitpid reaps the killed script so no zombie process stays behind.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string TlsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> TlsServer::requests() const {
  std::vector<std::string> lines;
  // The log is reread on every call; before it exists the result is empty.
  std::istringstream in(read_text(log_));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kelvo::testing
