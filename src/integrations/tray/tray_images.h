// tray_images.h: the tray's built-in artwork as PNG files: "program", the program icon at 128x128.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvo::tray {

// The PNG file's bytes; empty for a name that is not built in.
std::span<const uint8_t> tray_png(std::string_view name);

}  // namespace kelvo::tray
