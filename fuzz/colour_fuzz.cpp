// Fuzz target: any bytes as a CSS colour text, then compositing and contrast.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/colour.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo::colour;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Only text that parses as a colour is laid over black and over white; each result is then
  // checked.
  if (auto parsed = parse_css_color(text)) {
    const Rgb over_black = blend_over(*parsed, kBlack);
    const Rgb over_white = blend_over(*parsed, kWhite);
    const float ratio = contrast_ratio(over_black, over_white);
    // A contrast ratio must lie in [1, 21], with a little room for float rounding; the negated
    // test also traps on NaN.
    if (!(ratio >= 1.0f && ratio <= 21.0001f)) __builtin_trap();
    (void)ensure_contrast(over_black, over_white, 4.5f);
    // Seven characters, as in "#rrggbb".
    if (to_hex(over_white).size() != 7) __builtin_trap();
  }
  (void)parse_number_or_percent(text);
  return 0;
}
