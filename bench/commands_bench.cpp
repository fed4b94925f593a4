// One page call's round trip on the headless host: bridge, invoke key, access check, dispatcher, answer.
#include <benchmark/benchmark.h>

#include "tests/bridge/commands_fixture.h"

namespace {

// "crm_target" from the bar page: a UI-thread command answered before the bridge returns.
void BM_CrmTargetRoundTrip(benchmark::State& state) {
  kelvo::testing::Shell shell;
  for (auto _ : state) {
    auto outcome = shell.start_call("bar", "crm_target", kelvo::Json::object());
    std::lock_guard<std::mutex> lock(outcome->mutex);
    if (!outcome->answered || !outcome->ok) state.SkipWithError("crm_target was not answered");
    benchmark::DoNotOptimize(outcome->value);
  }
}
BENCHMARK(BM_CrmTargetRoundTrip);

// "report_tab_unread" from the chat page with an unchanged count: argument decoding and the tab lock.
void BM_ReportTabUnreadRoundTrip(benchmark::State& state) {
  kelvo::testing::ShellOptions options;
  options.test_mode = true;
  options.tabs = {kelvo::tabs::Kind::Chat, kelvo::tabs::Kind::Main};
  kelvo::testing::Shell shell(options);
  const kelvo::Json args = {{"count", 3}};
  for (auto _ : state) {
    auto outcome = shell.start_call("chat", "report_tab_unread", args);
    std::lock_guard<std::mutex> lock(outcome->mutex);
    if (!outcome->answered || !outcome->ok) state.SkipWithError("report_tab_unread was not answered");
  }
}
BENCHMARK(BM_ReportTabUnreadRoundTrip);

}  // namespace
