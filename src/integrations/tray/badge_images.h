// badge_images.h: the built-in badge pictures as PNG files: "overlay-1" to "overlay-9" and "overlay-9plus"
// (32x32, 16 bits a channel) for the taskbar, "tray-1" to "tray-9plus" (64x64) for the tray icon.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvo::badge {

// The PNG file's bytes; empty for a name that is not built in.
std::span<const uint8_t> badge_png(std::string_view name);

}  // namespace kelvo::badge
