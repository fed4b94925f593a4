// The program as start-up wires it answers page calls through the access check and the dispatcher.
#include <gtest/gtest.h>

#include "core_fixture.h"

using kelvo::Json;
using kelvo::testing::AppRun;

// The bar's page calls are made in order: bar_ready, then tab_new. Each answer is filled on
// another thread, so `answered` is read under that answer's own mutex while `wait_until` polls it.
TEST(CommandsAtStartup, TheBarIsAnsweredByTheDispatcher) {
  AppRun run({"kelvo-desktop", "--test"});
  run.start();
  auto boot = run.host->invoke("bar", "kelvo://localhost/bar.html", "bar_ready", Json::object());
  ASSERT_TRUE(run.host->wait_until([&] {
    std::lock_guard<std::mutex> lock(boot->mutex);
    return boot->answered;
  }));
  // Streaming `value.dump()` puts the dispatcher's reply in the failure message, so a refused call
  // shows why it failed.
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
  // `stop` ends the host loop with 0 and joins the UI thread, so the code compared here is what
  // `run_app` itself returned.
  EXPECT_EQ(run.stop(), 0);
}
