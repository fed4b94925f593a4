// The revocation request over the real client, trusting the compiled-in roots of the test build, against
// a loopback HTTPS server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "integrations/auth/auth.h"
#include "integrations/auth/trust_roots.h"
#include "platform/gtk/http.h"
#include "tests/tls/tls_server.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

class RevokeRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvo-revoke-XXXXXX";
    // Each test gets its own new folder for the server's files, removed in TearDown.
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The test root's certificate and key; this is the root whose PEM is in test_build_roots and, as
  // checked below, not in compiled_in_roots.
  testing::TestRoot build_root() const {
    return {std::filesystem::path(KELVO_TEST_ROOT_DIR) / "root.pem",
            std::filesystem::path(KELVO_TEST_ROOT_DIR) / "root.key"};
  }
  std::filesystem::path dir_;
  platform::gtk::SoupHttp http_;
};

TEST_F(RevokeRequestTest, ADeleteWithTheBearerAndNoBodyIsSentOnlyToAServerOnTheList) {
  // The server answers with a JSON account of the request it received, which the checks below
  // read: method, path, body length and header pairs with lower-case names.
  testing::TlsServer server(dir_, build_root());
  auto answer = auth::send_revoke_request(http_, server.url("/api/user/security/tokens/42"), "tok-42",
                                          trust::test_build_roots());
  ASSERT_TRUE(answer) << answer.error();
  auto seen = Json::parse(answer->body);
  EXPECT_EQ(seen["method"], "DELETE");
  EXPECT_EQ(seen["path"], "/api/user/security/tokens/42");
  EXPECT_EQ(seen["body_length"], 0);
  std::map<std::string, std::string> headers;
  for (const auto& h : seen["headers"]) headers[h[0]] = h[1];
  EXPECT_EQ(headers["authorization"], "Bearer tok-42");
  EXPECT_EQ(headers["accept"], "application/json");
  // An empty DELETE carries no Content-Length header at all, not even one of 0.
  EXPECT_EQ(headers.count("content-length"), 0u);

  // The program's own list does not hold the test root, and neither does a root made elsewhere.
  auto other_dir = dir_ / "other";
  std::filesystem::create_directories(other_dir);
  // The stranger's root is made in its own folder, so no list passed here trusts it: the TLS
  // handshake fails and the server records no request.
  testing::TlsServer stranger(other_dir, testing::make_test_root(other_dir, "stranger"));
  EXPECT_FALSE(auth::send_revoke_request(http_, stranger.url("/api/user/security/tokens/1"), "t",
                                         trust::test_build_roots()));
  // The program's own list does not hold the test root, so even the known server is refused; its
  // request list keeps only the first DELETE.
  EXPECT_FALSE(auth::send_revoke_request(http_, server.url("/api/user/security/tokens/2"), "t",
                                         trust::compiled_in_roots()));
  EXPECT_TRUE(stranger.requests().empty());
  EXPECT_EQ(server.requests(), std::vector<std::string>{"DELETE /api/user/security/tokens/42"});
  // The test root's own text is in the test programs' list and not in the program's.
  std::string pem = build_root().pem();
  // Skips the PEM's first line and takes the next 64 characters of the encoded certificate as the
  // text searched for in each list.
  std::string body = pem.substr(pem.find('\n') + 1, 64);
  EXPECT_NE(trust::test_build_roots().find(body), std::string_view::npos);
  EXPECT_EQ(trust::compiled_in_roots().find(body), std::string_view::npos);
}

TEST_F(RevokeRequestTest, ASilentServerIsAbandonedWithinTheLimit) {
  testing::TlsServer server(dir_, build_root());
  auto started = std::chrono::steady_clock::now();
  auto answer = auth::send_revoke_request(http_, server.url("/never"), "t", trust::test_build_roots());
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(answer);
  // The server never answers on this path, so the request gives up between 9 s and 15 s, which
  // fits the 10000 ms total timeout checked in auth_test.
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 15s);
}

TEST_F(RevokeRequestTest, OnlyHttpsIsAsked) {
  // A plain http URL is refused, so port 9 on loopback is never reached.
  EXPECT_FALSE(auth::send_revoke_request(http_, "http://127.0.0.1:9/api/user/security/tokens/1", "t",
                                         trust::test_build_roots()));
}

}  // namespace
}  // namespace kelvo
