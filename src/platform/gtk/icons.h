// gtk/icons.h: the program's icon compiled into the desktop host ("icon-128": 128x128 PNG), so that the
// window shows it without an installed icon theme.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvo::platform::gtk {

std::span<const uint8_t> builtin_icon(std::string_view name);

}  // namespace kelvo::platform::gtk
