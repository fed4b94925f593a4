// gpu.h: whether the machine has a GPU to draw with (a DRM render node).
#pragma once
#include <filesystem>

namespace kelvo::platform::posix {

// True when the folder holds a DRM render node ("renderD" and its number). Without one every GL the
// toolkit and the engine get is a software rasterizer.
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace kelvo::platform::posix
