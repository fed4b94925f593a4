// pending_drops.h: the files other programs dropped onto a view, kept a while for its page script to take
// by the drop they came with.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/locks.h"
#include "shell/state.h"

namespace kelvo::dropfiles {

inline constexpr std::chrono::seconds kDropMaxAge{60};
// The most files waiting at once: a drop of more files records only the first ones.
inline constexpr std::size_t kMaxPendingDrops = 64;

struct RecordedDrop {
  uint32_t drop = 0;         // the number the page script asks for the drop's files by; 0: nothing recorded
  std::size_t left_out = 0;  // the drop's files past the limit
};

// Records the files of one drop onto the view at the time, under a number of its own, after letting go
// of the entries past their age; where the drop's files find no room, the oldest drops still waiting give
// theirs up (whole drops). A drop without files and a poisoned list (left as it is) record nothing.
RecordedDrop record_drop(Guarded<PendingDrops>& drops, const std::string& view,
                         const std::vector<std::filesystem::path>& paths,
                         std::chrono::steady_clock::time_point now);

// The paths of that drop onto the view, still fresh at the time, in their order; they and every entry past
// its age leave the list, the other drops stay. A poisoned list is left as it is and gives nothing.
std::vector<std::filesystem::path> take_drop(Guarded<PendingDrops>& drops, const std::string& view,
                                             uint32_t drop, std::chrono::steady_clock::time_point now);

// What tells the page script of a drop: its number and the point of the view it was let go at.
std::string drop_notice_script(uint32_t drop, double x, double y);

}  // namespace kelvo::dropfiles
