// dropfiles.h: files of a drop from outside the page, read for the page script (name, type, Base64).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"

namespace kelvo::dropfiles {

inline constexpr std::uintmax_t kMaxDroppedFileBytes = 26'214'400;  // 25 MiB
// The most bytes of files one answer carries: the files of a drop are read in order while their total
// stays within it. The answer is held several times over on its way to the page (Base64, JSON, the
// engine's copy), so a drop of dozens of large files would otherwise take gigabytes.
inline constexpr std::uintmax_t kMaxDroppedTotalBytes = 104'857'600;  // 100 MiB
// The largest clipboard image handed to a page.
inline constexpr std::size_t kMaxClipboardImageBytes = 26'214'400;  // 25 MiB

// The content type of a file name by its extension (compared in ASCII lower case).
std::string_view content_type_for(std::string_view file_name);

// One object {"name","mime","data"} per readable regular file of at most 25 MiB, in the paths' order,
// as long as the files taken stay within 100 MiB together; every other file gets a warn line and is
// left out.
Json read_dropped_files(const std::vector<std::filesystem::path>& paths);

}  // namespace kelvo::dropfiles
