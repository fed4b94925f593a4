// icon_png.h: decoding a PNG file into an 8-bit RGBA icon (palette, grey and 16-bit images converted).
#pragma once
#include <cstdint>
#include <span>

#include "platform/icon.h"
#include "platform/result.h"

namespace kelvo::icon_png {

// The largest side accepted; icons are small, and a bound keeps a bad header from asking for gigabytes.
inline constexpr uint32_t kMaxSide = 1024;

// The decoded image, or the decoder's error text.
platform::Result<platform::Icon> decode_icon_png(std::span<const uint8_t> png);

}  // namespace kelvo::icon_png
