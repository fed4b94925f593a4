// log_filter_fuzz.cpp: the KELVO_LOG parser never crashes, and every filter it accepts is consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/log.h"

using kelvo::log::Filter;
using kelvo::log::Level;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}

std::string level_name(Level level) {
  switch (level) {
    case Level::Off:
      return "off";
    case Level::Error:
      return "error";
    case Level::Warn:
      return "warn";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
    case Level::Trace:
      return "trace";
  }
  return "?";
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = kelvo::log::parse_filter(input);
  // The environment form never fails: it falls back to "info".
  const Filter from_env = kelvo::log::filter_from_env(std::string(input));
  if (!parsed) {
    check(from_env.allows(Level::Info, "kelvo_desktop") && !from_env.allows(Level::Debug, "kelvo_desktop"));
    return 0;
  }
  // Targets to ask about: the module targets and every directive's own target, with and without a suffix.
  std::vector<std::string> targets = {"", "kelvo_desktop", "kelvo_desktop::update", "kelvo_desktop::tabs",
                                      "x"};
  std::string text;
  for (const auto& d : parsed->directives) {
    if (d.target) {
      targets.push_back(*d.target);
      targets.push_back(*d.target + "::sub");
      check(!d.target->empty());
    }
    if (!text.empty()) text += ',';
    text += d.target ? *d.target + "=" + level_name(d.level) : level_name(d.level);
  }
  // Written back as directives, the filter parses to one that decides alike.
  const auto again = kelvo::log::parse_filter(text);
  check(again.has_value());
  for (const std::string& target : targets) {
    check(!parsed->allows(Level::Off, target));
    bool passed_more_verbose = false;  // a level that passes lets every more severe level pass
    for (Level level : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
      const bool allowed = parsed->allows(level, target);
      check(!passed_more_verbose || allowed);
      passed_more_verbose = allowed;
      check(again->allows(level, target) == allowed);
    }
  }
  return 0;
}
