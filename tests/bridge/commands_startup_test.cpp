// The program as start-up wires it answers page calls through the access check and the dispatcher.
#include <gtest/gtest.h>

#include "tests/core_fixture.h"

using kelvo::Json;
using kelvo::testing::AppRun;

TEST(CommandsAtStartup, TheBarIsAnsweredByTheDispatcher) {
  AppRun run({"kelvo-desktop", "--test"});
  run.start();
  auto boot = run.host->invoke("bar", "kelvo://localhost/bar.html", "bar_ready", Json::object());
  ASSERT_TRUE(run.host->wait_until([&] {
    std::lock_guard<std::mutex> lock(boot->mutex);
    return boot->answered;
  }));
  ASSERT_TRUE(boot->ok) << boot->value.dump();
  EXPECT_EQ(boot->value["platform"], Json("windows"));
  EXPECT_EQ(boot->value["test"], Json(true));
  EXPECT_EQ(boot->value["tabs"]["active"], Json("crm"));

  auto opened = run.host->invoke("bar", "kelvo://localhost/bar.html", "tab_new", Json::object());
  ASSERT_TRUE(run.host->wait_until([&] {
    std::lock_guard<std::mutex> lock(opened->mutex);
    return opened->answered;
  }));
  EXPECT_TRUE(opened->ok) << opened->value.dump();
  EXPECT_EQ(run.stop(), 0);
}

// A frame of any origin can post to the bridge without the key, as often as it likes: its calls are
// dropped, and standard error is told of ten at once, then of one a second, with one line for those held.
TEST(CommandsAtStartup, WrongKeyLinesArePaced) {
  AppRun run({"kelvo-desktop", "--test"});
  run.start();
  const std::string wrong(64, '0');
  const auto post = [&](int count) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < count; ++i) {
      auto call =
          run.host->invoke("crm", "https://crm-test.kelvo.invalid/", "crm_target", Json::object(), wrong);
      EXPECT_FALSE(call->answered);
    }
    return testing::internal::GetCapturedStderr();
  };
  const std::string line = "geçersiz çağrı anahtarı, komut çağrısı bırakıldı\n";
  const std::string quiet = "geçersiz anahtarlı çağrılar bir süre yazılmıyor\n";
  std::string burst;
  for (int i = 0; i < 10; ++i) burst += line;
  EXPECT_EQ(post(1000), burst + quiet);
  run.host->fake_clock()->advance(std::chrono::seconds(1));
  EXPECT_EQ(post(1000), line + quiet);
  EXPECT_EQ(run.stop(), 0);
}
