// icon_scale.cpp: area-averaging resampling of RGBA icons, each axis on its own.
#include "integrations/tray/icon_scale.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvo::icon_scale {

namespace {

// The source pixels one new pixel covers along an axis, each with the share of it that it covers.
struct Tap {
  uint32_t from = 0;
  double weight = 0;
};

std::vector<std::vector<Tap>> taps(uint32_t source, uint32_t target) {
  std::vector<std::vector<Tap>> out(target);
  const double step = static_cast<double>(source) / target;
  for (uint32_t i = 0; i < target; ++i) {
    const double start = i * step, end = start + step;
    // Enlarging, a new pixel lies within one source pixel: it takes that one whole.
    for (auto s = static_cast<uint32_t>(std::floor(start)); s < source && s < end; ++s) {
      const double covered = std::min(end, s + 1.0) - std::max(start, static_cast<double>(s));
      if (covered > 1e-9) out[i].push_back({s, covered / step});
    }
  }
  return out;
}

}  // namespace

platform::Icon scale_icon(const platform::Icon& source, uint32_t width, uint32_t height) {
  const std::size_t pixels = std::size_t{source.width} * source.height;
  if (width == 0 || height == 0 || pixels == 0 || source.rgba.size() != pixels * 4) return {};
  if (width == source.width && height == source.height) return source;
  // Premultiplied: colour weighted by alpha, so it can be averaged.
  std::vector<double> plane(pixels * 4);
  for (std::size_t p = 0; p < pixels; ++p) {
    const double alpha = source.rgba[p * 4 + 3] / 255.0;
    for (int c = 0; c < 3; ++c) plane[p * 4 + c] = source.rgba[p * 4 + c] * alpha;
    plane[p * 4 + 3] = alpha;
  }
  // Across, then down.
  const std::vector<std::vector<Tap>> across = taps(source.width, width), down = taps(source.height, height);
  std::vector<double> rows(std::size_t{width} * source.height * 4, 0.0);
  for (uint32_t y = 0; y < source.height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (const Tap& tap : across[x])
        for (int c = 0; c < 4; ++c)
          rows[(std::size_t{y} * width + x) * 4 + c] +=
              plane[(std::size_t{y} * source.width + tap.from) * 4 + c] * tap.weight;
  platform::Icon out{width, height, std::vector<uint8_t>(std::size_t{width} * height * 4, 0)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      double sum[4] = {0, 0, 0, 0};
      for (const Tap& tap : down[y])
        for (int c = 0; c < 4; ++c) sum[c] += rows[(std::size_t{tap.from} * width + x) * 4 + c] * tap.weight;
      uint8_t* pixel = &out.rgba[(std::size_t{y} * width + x) * 4];
      const double alpha = std::clamp(sum[3], 0.0, 1.0);
      pixel[3] = static_cast<uint8_t>(std::lround(alpha * 255));
      if (pixel[3] == 0) continue;
      for (int c = 0; c < 3; ++c)
        pixel[c] = static_cast<uint8_t>(std::clamp(std::lround(sum[c] / alpha), 0L, 255L));
    }
  }
  return out;
}

}  // namespace kelvo::icon_scale
