// icon_scale.h: an icon drawn smaller (or larger) by averaging the source pixels each new pixel covers.
#pragma once
#include <cstdint>

#include "platform/icon.h"

namespace kelvo::icon_scale {

// The icon at width x height. Each new pixel is the coverage-weighted mean of the source pixels under it,
// taken with their alpha, so a transparent pixel's colour never bleeds into the edge of the drawing. An
// empty or malformed source, or a zero size, gives an empty icon.
platform::Icon scale_icon(const platform::Icon& source, uint32_t width, uint32_t height);

}  // namespace kelvo::icon_scale
