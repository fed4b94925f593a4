// env.h: the process environment as the core reads it (injectable, so tests never touch the real one).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {
// Looks up one environment variable: its raw bytes, or nothing when it is not set.
// Whether the value is valid text (UTF-8) is for the caller to decide.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The real process environment.
EnvLookup process_env();
}  // namespace kelvo
