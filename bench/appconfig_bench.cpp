// appconfig_bench.cpp: the cost of one local-page answer (fresh Brotli decompression) and of one page
// call through the gate (key, origin, access table).
#include <benchmark/benchmark.h>

#include "appconfig/appconfig.h"
#include "appconfig/page_router.h"

namespace {

using namespace kelvo::appconfig;

// Built once, on the first call, and shared by every benchmark, so the context's build cost stays
// out of all timed loops.
const AppContext& context() {
  static const AppContext built = build_app_context(AssetTable(bundled_assets()));
  return built;
}

// Each capture times serve_asset for one path; the answer goes through DoNotOptimize so the call
// is not dropped.
void BM_ServeAsset(benchmark::State& state, const char* path) {
  const AppContext& ctx = context();
  for (auto _ : state) benchmark::DoNotOptimize(serve_asset(ctx, path));
}
BENCHMARK_CAPTURE(BM_ServeAsset, bar_html, "/bar");
BENCHMARK_CAPTURE(BM_ServeAsset, bar_js, "/bar.js");
BENCHMARK_CAPTURE(BM_ServeAsset, favicon, "/favicon.ico");

void BM_RoutePageCommand(benchmark::State& state, const char* command, const char* label, const char* url) {
  const AppContext& ctx = context();
  // The key is made once and its text is put in the request, so every iteration passes the key
  // check with the same key.
  const InvokeKey key = make_invoke_key();
  PageCommandRoutes routes;
  // The dispatcher answers null at once, so the loop measures the gate and the routing and no
  // command's own work.
  routes.dispatch = [](const kelvo::platform::InvokeRequest&, kelvo::platform::Responder r) {
    r.resolve(nullptr);
    return true;
  };
  const kelvo::platform::InvokeRequest request{
      command, label, "main", url, key.text, kelvo::Json::object(), std::nullopt, std::nullopt, std::nullopt};
  for (auto _ : state) {
    // Each iteration gets its own Responder, whose callback throws the answer away.
    kelvo::platform::Responder responder([](bool, const kelvo::Json&) {});
    route_page_command(ctx, key, routes, request, responder);
  }
}
BENCHMARK_CAPTURE(BM_RoutePageCommand, bar_local, "tab_activate", "bar", "kelvo://localhost/bar.html");
BENCHMARK_CAPTURE(BM_RoutePageCommand, tab_remote, "report_page_state", "tab-3",
                  "https://crm.kelvo.invalid/x?y");
// Captured as "refused": label "crm" calling from a host other than the one in tab_remote's
// address.
BENCHMARK_CAPTURE(BM_RoutePageCommand, refused, "report_tab_unread", "crm", "https://other.example.invalid/");

}  // namespace
