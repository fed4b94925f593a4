// geometry.h: sizes and positions in logical and physical pixels.
#pragma once
#include <cstdint>

namespace kelvo::platform {

// Logical values are doubles, so fractions survive; the defaulted == compares every field exactly,
// so a width of 0.1 + 0.2 differs from one of 0.3.
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const LogicalRect&) const = default;
};
struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
// Positions are signed, so a point left of or above the origin is negative, while widths and
// heights are unsigned.
struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalRect&) const = default;
};

}  // namespace kelvo::platform
