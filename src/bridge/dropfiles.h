// dropfiles.h: files of a drop from outside the page, read for the page script (name, type, Base64).
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "shell/state.h"

namespace kelvo::dropfiles {

inline constexpr std::uintmax_t kMaxDroppedFileBytes = 26'214'400;  // 25 MiB
// The most bytes of files one answer carries: the files of a drop are read in order while their total
// stays within it. The answer is held several times over on its way to the page (Base64, JSON, the
// engine's copy), so a drop of dozens of large files would otherwise take gigabytes.
inline constexpr std::uintmax_t kMaxDroppedTotalBytes = 104'857'600;  // 100 MiB
inline constexpr std::chrono::seconds kDropMaxAge{60};
// The most drops waiting at once: a drop of more files records only the first ones.
inline constexpr std::size_t kMaxPendingDrops = 64;
// The largest clipboard image handed to a page.
inline constexpr std::size_t kMaxClipboardImageBytes = 26'214'400;  // 25 MiB

// The content type of a file name by its extension (compared in ASCII lower case).
std::string_view content_type_for(std::string_view file_name);

// Records the files of one drop onto the view at the time, after dropping the entries past their age;
// gives how many were left out for the limit. A poisoned list is left as it is and records nothing.
std::size_t record_drops(Guarded<std::vector<PendingDrop>>& drops, const std::string& view,
                         const std::vector<std::filesystem::path>& paths,
                         std::chrono::steady_clock::time_point now);

// The paths of the view's drops still fresh at the time, in their order; the view's entries and every
// entry past its age leave the list. A poisoned list is left as it is and gives nothing.
std::vector<std::filesystem::path> take_fresh_drops(Guarded<std::vector<PendingDrop>>& drops,
                                                    const std::string& view,
                                                    std::chrono::steady_clock::time_point now);

// One object {"name","mime","data"} per readable regular file of at most 25 MiB, in the paths' order,
// as long as the files taken stay within 100 MiB together; every other file gets a warn line and is
// left out.
Json read_dropped_files(const std::vector<std::filesystem::path>& paths);

}  // namespace kelvo::dropfiles
