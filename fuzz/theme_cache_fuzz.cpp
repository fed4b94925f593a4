// Fuzz target: any bytes as "theme-cache.json"; a Theme that reads must write and read back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/text.h"
#include "shell/theme.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo::theme;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto theme = parse_theme_cache(text);
  if (theme && std::isfinite(theme->font_size_px) && kelvo::is_valid_utf8(text)) {
    auto again = parse_theme_cache(serialize_theme(*theme));
    if (!again || !(*again == *theme)) __builtin_trap();
  }
  return 0;
}
