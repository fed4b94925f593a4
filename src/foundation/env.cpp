// env.cpp: the real process environment.
#include "foundation/env.h"

#include <cstdlib>

namespace kelvo {
EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}
}  // namespace kelvo
