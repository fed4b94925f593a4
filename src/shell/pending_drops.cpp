// pending_drops.cpp: recording the drops onto a view, pruning them by age and taking one drop's files.
#include "shell/pending_drops.h"

#include <algorithm>

#include "foundation/json.h"

namespace kelvo::dropfiles {

namespace {

bool fresh(const PendingDrop& drop, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - drop.recorded_at) < kDropMaxAge;
}

}  // namespace

RecordedDrop record_drop(Guarded<PendingDrops>& drops, const std::string& view,
                         const std::vector<std::filesystem::path>& paths,
                         std::chrono::steady_clock::time_point now) {
  RecordedDrop recorded;
  if (paths.empty()) return recorded;
  auto held = drops.lock();
  if (held.poisoned()) return recorded;
  std::vector<PendingDrop>& files = held->files;
  std::erase_if(files, [now](const PendingDrop& drop) { return !fresh(drop, now); });
  std::size_t taken = std::min(kMaxPendingDrops, paths.size());
  // Entries are kept in the order they came, so the oldest drop is the one in front.
  while (!files.empty() && files.size() + taken > kMaxPendingDrops) {
    uint32_t oldest = files.front().drop;
    std::erase_if(files, [oldest](const PendingDrop& drop) { return drop.drop == oldest; });
  }
  // 0 is no drop's: after the last number the count starts again at 1.
  if (++held->last_drop == 0) held->last_drop = 1;
  recorded.drop = held->last_drop;
  for (std::size_t i = 0; i < taken; ++i) files.push_back(PendingDrop{paths[i], now, view, recorded.drop});
  recorded.left_out = paths.size() - taken;
  return recorded;
}

std::vector<std::filesystem::path> take_drop(Guarded<PendingDrops>& drops, const std::string& view,
                                             uint32_t drop, std::chrono::steady_clock::time_point now) {
  std::vector<std::filesystem::path> paths;
  auto held = drops.lock();
  if (held.poisoned()) return paths;
  auto ours = [&](const PendingDrop& entry) { return entry.drop == drop && entry.view == view; };
  for (const PendingDrop& entry : held->files)
    if (ours(entry) && fresh(entry, now)) paths.push_back(entry.path);
  std::erase_if(held->files, [&](const PendingDrop& entry) { return ours(entry) || !fresh(entry, now); });
  return paths;
}

std::string drop_notice_script(uint32_t drop, double x, double y) {
  return "window.__kelvoDropped && window.__kelvoDropped(" + std::to_string(drop) + ", " +
         to_json_text(Json(x)) + ", " + to_json_text(Json(y)) + ")";
}

}  // namespace kelvo::dropfiles
