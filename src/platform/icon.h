// icon.h: an image for the desktop (window icon, tray icon, taskbar overlay) as 8-bit RGBA pixels.
#pragma once
#include <cstdint>
#include <vector>

namespace kelvo::platform {

// Rows top to bottom, four bytes a pixel (red, green, blue, alpha; not premultiplied).
struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  bool operator==(const Icon&) const = default;
};

}  // namespace kelvo::platform
