// The HTTP client against a loopback HTTPS server whose certificate a test-time root signed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "platform/gtk/http.h"
#include "tests/tls/tls_server.h"

namespace kelvo {
namespace {

using platform::HttpRequest;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Every test in the suite shares one temporary directory, two test roots and one loopback TLS
// server, built once; each test gets its own client in http_. The server's certificate is signed
// by root_ only, so other_ serves as a root that vouches for nothing the server shows.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp rewrites the trailing XXXXXX in this writable array in place, so it cannot be a
    // string literal.
    char pattern[] = "/tmp/kelvo-http-XXXXXX";
    dir_ = new std::filesystem::path(mkdtemp(pattern));
    // Both roots must exist before the server, which is built from *root_.
    root_ = new testing::TestRoot(testing::make_test_root(*dir_, "root"));
    other_ = new testing::TestRoot(testing::make_test_root(*dir_, "other"));
    server_ = new testing::TlsServer(*dir_, *root_);
  }
  static void TearDownTestSuite() {
    // The server goes first, then the directory and roots it was built from, and the path object
    // last.
    delete server_;
    std::filesystem::remove_all(*dir_);
    delete root_;
    delete other_;
    delete dir_;
  }
  // The baseline every test starts from trusts only root_, so it reaches the server unless a test
  // changes its trust; the 20 s total bound keeps a hung test from stalling the suite.
  HttpRequest request(const std::string& path) {
    HttpRequest r;
    r.url = server_->url(path);
    r.total_timeout = milliseconds(20000);
    r.trust.pem_roots = root_->pem();
    return r;
  }
  // Matches whole request lines the server logged, such as "GET /other-root"; a refused request
  // must leave no such line, which shows it never got past the handshake or the client's own
  // checks.
  bool requested(const std::string& line) {
    for (const auto& seen : server_->requests()) {
      if (seen == line) return true;
    }
    return false;
  }
  static inline std::filesystem::path* dir_ = nullptr;
  static inline testing::TestRoot* root_ = nullptr;
  static inline testing::TestRoot* other_ = nullptr;
  static inline testing::TlsServer* server_ = nullptr;
  // A fresh client per test, so no test inherits another's client state.
  platform::gtk::SoupHttp http_;
};

// The echo endpoint answers with JSON holding the method, the body length and the headers as
// [name, value] pairs in arrival order, with names lowercased as compared below.
TEST_F(HttpClientTest, SendsMethodHeadersAndUserAgentInOrderWithoutABody) {
  for (std::string method : {"GET", "DELETE"}) {
    SCOPED_TRACE(method);
    HttpRequest r = request("/echo/" + method);
    r.method = method;
    r.user_agent = "KelvoTest/1.0";
    r.headers = {{"Authorization", "Bearer abc"}, {"Accept", "application/json"}};
    auto answer = http_.send(r);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    auto seen = nlohmann::json::parse(answer->body);
    EXPECT_EQ(seen["method"], method);
    EXPECT_EQ(seen["body_length"], 0);
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& h : seen["headers"]) headers.emplace_back(h[0], h[1]);
    std::vector<std::string> names;
    for (const auto& [name, value] : headers) names.push_back(name);
    // Neither GET nor DELETE carries a body, so neither body header may be sent at all.
    EXPECT_EQ(std::count(names.begin(), names.end(), "content-length"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "content-type"), 0);
    // Gives a header's index, or names.size() when it is absent; the ASSERT on accept keeps the
    // indexing below in range, and Authorization was set before Accept so it must arrive before
    // it.
    auto at = [&](const std::string& name) {
      return std::find(names.begin(), names.end(), name) - names.begin();
    };
    ASSERT_LT(at("accept"), static_cast<long>(names.size()));
    EXPECT_LT(at("authorization"), at("accept"));
    EXPECT_EQ(headers[at("authorization")].second, "Bearer abc");
    EXPECT_EQ(headers[at("accept")].second, "application/json");
    EXPECT_EQ(headers[at("user-agent")].second, "KelvoTest/1.0");
  }
}

// A 404 is a successful send that carries the status, not an error.
TEST_F(HttpClientTest, AnErrorStatusIsAnAnswer) {
  auto answer = http_.send(request("/missing?status=404"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 404);
}

// Two ways to refuse the server: a root that never signed it, and empty pem_roots, which falls
// back to the system's store. Both must fail with "certificate" in the text, and no request line
// may reach the server.
TEST_F(HttpClientTest, AServerSignedByAnotherRootGetsNoRequest) {
  HttpRequest other = request("/other-root");
  other.trust.pem_roots = other_->pem();
  HttpRequest system = request("/system-store");
  system.trust.pem_roots.clear();  // the test root is not in the system's store
  for (const HttpRequest& r : {other, system}) {
    SCOPED_TRACE(r.url);
    auto answer = http_.send(r);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
  }
  EXPECT_FALSE(requested("GET /other-root"));
  EXPECT_FALSE(requested("GET /system-store"));
}

// The TLS library resumes a session of an earlier connection to the same server: a server the first
// request's roots vouched for is not taken under another request's roots, nor under the system's store.
TEST_F(HttpClientTest, AResumedSessionIsHeldToTheRequestsOwnTrust) {
  // This first send leaves a session the server's root vouched for; the last send shows root_ is
  // still accepted after the refusals.
  auto trusted = http_.send(request("/echo/GET"));
  ASSERT_TRUE(trusted) << trusted.error();
  HttpRequest other = request("/other-root-after");
  other.trust.pem_roots = other_->pem();
  HttpRequest system = request("/system-store-after");
  system.trust.pem_roots.clear();
  for (const HttpRequest& r : {other, system}) {
    SCOPED_TRACE(r.url);
    auto answer = http_.send(r);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
  }
  EXPECT_FALSE(requested("GET /other-root-after"));
  EXPECT_FALSE(requested("GET /system-store-after"));
  auto again = http_.send(request("/echo/GET"));
  EXPECT_TRUE(again) << again.error();
}

// A redirect is the answer unless the request follows them; a followed one hands the caller's credentials
// on to the same origin only (the server's other name is another origin).
TEST_F(HttpClientTest, RedirectsCarryCredentialsOnlyWithinTheirOrigin) {
  // Same origin keeps Authorization; the server's localhost name on the same port is another
  // origin, so Authorization is dropped while Accept stays; max_redirects 0 returns the 302
  // itself.
  struct Case {
    std::string to;
    int max_redirects;
    long status;
    bool authorization;
  };
  const std::string port = std::to_string(server_->port());
  for (const Case& c : std::vector<Case>{{server_->url("/echo/same"), 1, 200, true},
                                         {"https://localhost:" + port + "/echo/other", 1, 200, false},
                                         {server_->url("/echo/not-followed"), 0, 302, false}}) {
    SCOPED_TRACE(c.to);
    HttpRequest r = request("/redirect?to=" + c.to);
    r.max_redirects = c.max_redirects;
    r.headers = {{"Authorization", "Bearer abc"}, {"Accept", "application/json"}};
    auto answer = http_.send(r);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, c.status);
    // Only a followed redirect ends at the echo endpoint with a JSON body.
    if (c.status != 200) continue;
    std::map<std::string, std::string> headers;
    auto seen = nlohmann::json::parse(answer->body);
    for (const auto& h : seen["headers"]) headers[h[0]] = h[1];
    EXPECT_EQ(headers.count("authorization"), c.authorization ? 1u : 0u);
    EXPECT_EQ(headers["accept"], "application/json");
  }
  // An unfollowed redirect must not fetch its target.
  EXPECT_FALSE(requested("GET /echo/not-followed"));
}

// With a bound of 1000, 100000 bytes fail whether the length is declared or sent chunked; exactly
// 1000 passes, so the bound is inclusive; a bound of 0 lets 100000 chunked bytes through.
TEST_F(HttpClientTest, BodyBoundHoldsWithAndWithoutALength) {
  struct Case {
    std::string path;
    std::size_t max_body;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"/big?n=100000", 1000, false},
                                         {"/big?n=100000&chunked=1", 1000, false},
                                         {"/big?n=1000", 1000, true},
                                         {"/big?n=1000&chunked=1", 1000, true},
                                         {"/big?n=100000&chunked=1", 0, true}}) {
    SCOPED_TRACE(c.path + " bound " + std::to_string(c.max_body));
    HttpRequest r = request(c.path);
    r.max_body = c.max_body;
    auto answer = http_.send(r);
    if (c.ok) {
      ASSERT_TRUE(answer) << answer.error();
      // The expected length is taken from the path: 100000 when the path asks for it, else 1000.
      EXPECT_EQ(answer->body, std::string(c.path.find("100000") != std::string::npos ? 100000 : 1000, 'x'));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), "response body larger than 1000 bytes");
    }
  }
}

// /stall stops sending partway and trips the 500 ms stall bound; /never stays silent and trips the
// 1000 ms total bound. Between 400 ms and 6 s leaves slack for scheduling without accepting an
// immediate failure or one that waited for the 20 s default.
TEST_F(HttpClientTest, AStalledAnswerAndASilentServerAreAbandoned) {
  HttpRequest stalled = request("/stall");
  stalled.stall_timeout = milliseconds(500);
  HttpRequest silent = request("/never");
  silent.total_timeout = milliseconds(1000);
  for (const HttpRequest& r : {stalled, silent}) {
    SCOPED_TRACE(r.url);
    auto started = steady_clock::now();
    auto answer = http_.send(r);
    auto took = steady_clock::now() - started;
    ASSERT_FALSE(answer);
    EXPECT_LT(took, milliseconds(6000));
    EXPECT_GE(took, milliseconds(400));
  }
  // Each kind of abandonment has its own text, so the two requests are sent again to check them.
  EXPECT_EQ(http_.send(stalled).error(), "no data received for 500 ms");
  EXPECT_NE(http_.send(silent).error().find("timed out"), std::string::npos);
}

// A transfer the program no longer wants (it is quitting) ends when asked, also while the server says
// nothing and no time-out is near.
TEST_F(HttpClientTest, ACancelledTransferEndsWithItsOwnText) {
  // The flag flips after 300 ms, far from the 120 s bound, so only the cancelled callback can end
  // this silent transfer; it must be checked while waiting, not only between steps.
  std::atomic<bool> quitting{false};
  HttpRequest r = request("/never");
  r.total_timeout = milliseconds(120000);
  r.cancelled = [&] { return quitting.load(); };
  std::thread quit([&] {
    std::this_thread::sleep_for(milliseconds(300));
    quitting = true;
  });
  auto answer = http_.send(r);
  quit.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), platform::kHttpCancelledText);
  // Asked before the request: nothing is fetched.
  HttpRequest early = request("/echo/GET");
  // A callback already true when the request starts ends it with the same text.
  early.cancelled = [] { return true; };
  EXPECT_EQ(http_.send(early).error(), platform::kHttpCancelledText);
}

// Each case puts a line break, space or colon where it would break request framing; every send
// must fail and the server must see no /refused line.
TEST_F(HttpClientTest, ControlCharactersInARequestAreRefusedBeforeSending) {
  struct Case {
    std::string what;
    HttpRequest request;
  };
  std::vector<Case> cases;
  // Each case starts from the valid baseline and changes one field, so only that change can cause
  // the refusal.
  auto add = [&](std::string what, auto change) {
    HttpRequest r = request("/refused");
    change(r);
    cases.push_back({std::move(what), r});
  };
  add("line break in a value", [](HttpRequest& r) { r.headers = {{"Accept", "a\r\nX-Injected: 1"}}; });
  add("space in a name", [](HttpRequest& r) { r.headers = {{"Bad Name", "1"}}; });
  add("colon in a name", [](HttpRequest& r) { r.headers = {{"X:Y", "1"}}; });
  add("line break in the user agent", [](HttpRequest& r) { r.user_agent = "a\nb"; });
  add("space in the method", [](HttpRequest& r) { r.method = "GET /x"; });
  add("line break in the address", [](HttpRequest& r) { r.url += "\r\nX: y"; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(http_.send(c.request));
  }
  EXPECT_FALSE(requested("GET /refused"));
}

// No trust or bounds are set; the file scheme alone must make the send fail.
TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSpoken) {
  HttpRequest r;
  r.url = "file:///etc/passwd";
  auto answer = http_.send(r);
  ASSERT_FALSE(answer);
}

}  // namespace
}  // namespace kelvo
