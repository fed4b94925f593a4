// dropfiles.h: files of a drop from outside the page, read for the page script (name, type, Base64).
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "state.h"

namespace kelvo::dropfiles {

inline constexpr std::uintmax_t kMaxDroppedFileBytes = 26'214'400;  // 25 MiB
inline constexpr std::chrono::seconds kDropMaxAge{60};

// The content type of a file name by its extension (compared in ASCII lower case).
std::string_view content_type_for(std::string_view file_name);

// The paths of the drops still fresh at the time, in their order; the list is emptied. A poisoned list
// is left as it is and gives nothing.
std::vector<std::filesystem::path> take_fresh_drops(Guarded<std::vector<PendingDrop>>& drops,
                                                    std::chrono::steady_clock::time_point now);

// One object {"name","mime","data"} per readable regular file of at most 25 MiB, in the paths' order;
// every other file gets a warn line and is left out.
Json read_dropped_files(const std::vector<std::filesystem::path>& paths);

}  // namespace kelvo::dropfiles
