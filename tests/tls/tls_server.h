// tls_server.h: test-time certificates (openssl) and a loopback HTTPS server process for client tests.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvo::testing {

// A root certificate and its key in files.
struct TestRoot {
  std::filesystem::path cert, key;
  std::string pem() const;
};

// Makes a new self-signed root in the folder under the name ("<name>.pem", "<name>.key").
TestRoot make_test_root(const std::filesystem::path& dir, const std::string& name);

// An HTTPS server on 127.0.0.1 whose certificate (for 127.0.0.1 and localhost) the root signed.
class TlsServer {
 public:
  TlsServer(const std::filesystem::path& dir, const TestRoot& signer);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  // "METHOD /path" of every request the server read, in order.
  std::vector<std::string> requests() const;

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace kelvo::testing
