// pending_drops.h: the files other programs dropped onto a view, kept a while for its page script to take.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/locks.h"
#include "shell/state.h"

namespace kelvo::dropfiles {

inline constexpr std::chrono::seconds kDropMaxAge{60};
// The most drops waiting at once: a drop of more files records only the first ones.
inline constexpr std::size_t kMaxPendingDrops = 64;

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

}  // namespace kelvo::dropfiles
