// Reading what pages and the cache file hand the theme: a report's arguments as the page wrote them, and
// the cache text, at growing size. Both are read on the UI thread, so their cost must grow with the size
// of the text alone, whatever its shape.
#include <benchmark/benchmark.h>

#include <string>

#include "shell/theme.h"

namespace {

// {"report":{"scheme":"dark","colors":{…},"title":{"a":0,"a":{"a":0,"a":…}}}}: every level repeats a key.
std::string nested_report(int depth) {
  std::string text = R"({"report":{"scheme":"dark","colors":{"bg":"#101010","accent":"#f59f0b"},"title":)";
  for (int i = 0; i < depth; ++i) text += R"({"a":0,"a":)";
  text += "null";
  text.append(static_cast<std::size_t>(depth), '}');
  return text + "}}";
}

// {"report":{…,"grid_palette":[{},{},…]}}: many siblings in one array.
std::string wide_report(int width) {
  std::string text =
      R"({"report":{"scheme":"dark","colors":{"bg":"#101010","accent":"#f59f0b"},"grid_palette":[)";
  for (int i = 0; i < width; ++i) text += i == 0 ? "{}" : ",{}";
  return text + "]}}";
}

void BM_ReportNested(benchmark::State& state) {
  const std::string text = nested_report(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kelvo::theme::decode_report_page_state_args_text(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReportNested)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond);

void BM_ReportWide(benchmark::State& state) {
  const std::string text = wide_report(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kelvo::theme::decode_report_page_state_args_text(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReportWide)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond);

// A cache file whose font_family member holds a deep object (refused, but read to the end first).
void BM_ThemeCacheNested(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  std::string text = R"({"source":"crm","font_family":)";
  for (int i = 0; i < depth; ++i) text += R"({"source":0,"source":)";
  text += "0";
  text.append(static_cast<std::size_t>(depth), '}');
  text += "}";
  for (auto _ : state) benchmark::DoNotOptimize(kelvo::theme::parse_theme_cache(text));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ThemeCacheNested)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond);

}  // namespace
