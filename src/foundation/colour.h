// colour.h: CSS colour texts read into colours, compositing over a backdrop, WCAG 2.0 contrast.
// Pure functions in 32-bit floats; a text that cannot be read gives no colour.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::colour {

// A parsed colour: r, g, b on the scale 0..255 and a on 0..1, not limited to their scales.
struct Rgba {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;
};

// An opaque colour of three 8-bit channels.
struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  bool operator==(const Rgb& other) const = default;
};

inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlack{0, 0, 0};

// "#rrggbb", lower case.
std::string to_hex(Rgb colour);

// White space in the Unicode sense trimmed from both ends (UTF-8; invalid bytes are not white space).
std::string_view trim_white_space(std::string_view text);

// A number in the standard decimal text form: optional sign, digits with optional fraction and exponent,
// or inf, infinity, nan in any case; no white space inside.
std::optional<float> parse_f32(std::string_view text);

// Hex (#rgb, #rgba, #rrggbb, #rrggbbaa), rgb()/rgba(), color(srgb ...) and "transparent".
std::optional<Rgba> parse_css_color(std::string_view text);
// Trimmed; "50%" gives 0.5; nothing for no text or a text that does not read.
std::optional<float> parse_number_or_percent(std::optional<std::string_view> text);

// The colour composited over an opaque backdrop, each channel rounded half away from zero.
Rgb blend_over(Rgba colour, Rgb backdrop);
// parse_css_color, then blend_over.
std::optional<Rgb> parse_color_over(std::string_view text, Rgb backdrop);

// WCAG 2.0 relative luminance, 0..1.
float relative_luminance(Rgb colour);
// (lighter + 0.05) / (darker + 0.05), 1..21.
float contrast_ratio(Rgb first, Rgb second);
// "#ffffff" when white contrasts at least as well with the background as "#111111", else "#111111".
std::string_view readable_text_color(Rgb background);
// The colour when its contrast with the background reaches the minimum, else readable_text_color.
Rgb ensure_contrast(Rgb colour, Rgb background, float min_ratio);

}  // namespace kelvo::colour
