// pending_drops.cpp: recording the drops onto a view, pruning them by age and taking a view's drops.
#include "shell/pending_drops.h"

#include <algorithm>

namespace kelvo::dropfiles {

namespace {

bool fresh(const PendingDrop& drop, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - drop.recorded_at) < kDropMaxAge;
}

}  // namespace

std::size_t record_drops(Guarded<std::vector<PendingDrop>>& drops, const std::string& view,
                         const std::vector<std::filesystem::path>& paths,
                         std::chrono::steady_clock::time_point now) {
  auto held = drops.lock();
  if (held.poisoned()) return 0;
  std::erase_if(*held, [now](const PendingDrop& drop) { return !fresh(drop, now); });
  std::size_t room = kMaxPendingDrops - std::min(held->size(), kMaxPendingDrops);
  std::size_t taken = std::min(room, paths.size());
  for (std::size_t i = 0; i < taken; ++i) held->push_back(PendingDrop{paths[i], now, view});
  return paths.size() - taken;
}

std::vector<std::filesystem::path> take_fresh_drops(Guarded<std::vector<PendingDrop>>& drops,
                                                    const std::string& view,
                                                    std::chrono::steady_clock::time_point now) {
  std::vector<std::filesystem::path> paths;
  auto held = drops.lock();
  if (held.poisoned()) return paths;
  for (const PendingDrop& drop : *held)
    if (drop.view == view && fresh(drop, now)) paths.push_back(drop.path);
  std::erase_if(*held, [&](const PendingDrop& drop) { return drop.view == view || !fresh(drop, now); });
  return paths;
}

}  // namespace kelvo::dropfiles
