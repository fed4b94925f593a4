// Drawing an icon at another size: each new pixel the coverage-weighted mean of the pixels under it, with
// their alpha, so transparent pixels neither darken nor tint the drawing's edge.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "integrations/tray/icon_scale.h"

using kelvo::icon_scale::scale_icon;
using kelvo::platform::Icon;

namespace {

using Rgba = std::array<uint8_t, 4>;

Icon make(uint32_t width, uint32_t height, std::vector<Rgba> pixels) {
  Icon icon{width, height, {}};
  for (const Rgba& p : pixels) icon.rgba.insert(icon.rgba.end(), p.begin(), p.end());
  return icon;
}

Icon filled(uint32_t side, Rgba colour) {
  return make(side, side, std::vector<Rgba>(std::size_t{side} * side, colour));
}

std::vector<Rgba> pixels_of(const Icon& icon) {
  std::vector<Rgba> out;
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4)
    out.push_back({icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2], icon.rgba[i + 3]});
  return out;
}

}  // namespace

TEST(IconScale, EachNewPixelIsTheMeanOfWhatItCovers) {
  struct Case {
    const char* what;
    Icon source;
    uint32_t width, height;
    std::vector<Rgba> expected;
  };
  const Rgba clear_black{0, 0, 0, 0}, red{255, 0, 0, 255};
  const Case cases[] = {
      // A quarter covered by red: a quarter opaque, and still red (not darkened by the clear black).
      {"red over clear black",
       make(2, 2, {red, clear_black, clear_black, clear_black}),
       1,
       1,
       {{255, 0, 0, 64}}},
      // Three pixels into two: each new pixel covers one and a half.
      {"a third off",
       make(3, 1, {{0, 0, 0, 255}, {90, 90, 90, 255}, {180, 180, 180, 255}}),
       2,
       1,
       {{30, 30, 30, 255}, {150, 150, 150, 255}}},
      {"half transparent blue and opaque white",
       make(2, 1, {{0, 0, 255, 128}, {255, 255, 255, 255}}),
       1,
       1,
       {{170, 170, 255, 192}}},
      {"enlarged",
       make(1, 1, {{10, 20, 30, 200}}),
       2,
       2,
       {{10, 20, 30, 200}, {10, 20, 30, 200}, {10, 20, 30, 200}, {10, 20, 30, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Icon out = scale_icon(c.source, c.width, c.height);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(pixels_of(out), c.expected);
  }
}

TEST(IconScale, AnEvenColourStaysEvenAtEveryPanelSide) {
  const Rgba teal{20, 184, 166, 255};
  for (uint32_t side : {16u, 22u, 24u, 32u, 48u, 64u}) {
    SCOPED_TRACE(side);
    EXPECT_EQ(scale_icon(filled(128, teal), side, side), filled(side, teal));
  }
}

TEST(IconScale, TheSameSizeIsACopyAndABadSourceOrSizeGivesNothing) {
  const Icon source = make(2, 1, {{1, 2, 3, 4}, {5, 6, 7, 8}});
  EXPECT_EQ(scale_icon(source, 2, 1), source);
  Icon short_pixels = source;
  short_pixels.rgba.pop_back();
  EXPECT_EQ(scale_icon(short_pixels, 1, 1), Icon{});
  EXPECT_EQ(scale_icon(Icon{}, 16, 16), Icon{});
  EXPECT_EQ(scale_icon(source, 0, 1), Icon{});
}
