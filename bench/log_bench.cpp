// log_bench.cpp: the cost of one log line, formatted and appended to a real file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/log.h"

namespace {
namespace log = kelvo::log;

void BM_FormatLine(benchmark::State& state) {
  // The time is read once, outside the loop, so only formatting is timed; the fields cover the
  // display, boolean, real and text kinds.
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    auto line =
        log::format_line(now, log::Level::Info, "Kelvo Desktop başlıyor",
                         {log::display("url", "https://crm.kelvo.invalid/"), log::boolean("test", false),
                          log::real("width", 1280.0), log::text("caller", "bar")});
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_FormatLine);

void BM_LineToFile(benchmark::State& state) {
  // The process id in the name keeps runs in separate processes from sharing one directory.
  const auto dir = std::filesystem::temp_directory_path() / ("kelvo-log-bench-" + std::to_string(::getpid()));
  log::reset_for_tests();
  log::init_logging(
      [&](std::string_view name) -> std::optional<std::string> {
        if (name == "LOCALAPPDATA") return dir.string();
        return std::nullopt;
      },
      false);
  for (auto _ : state) {
    log::info(log::target::tabs, "sekme etkinleştirildi",
              {log::text("id", "crm"), log::integer("unread", 3)});
  }
  // Logging is reset before remove_all, so its state is torn down before the directory goes.
  log::reset_for_tests();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LineToFile);
}  // namespace
