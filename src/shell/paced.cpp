// paced.cpp: a costly thing that a changing value causes, at a bounded pace.
#include "shell/paced.h"

#include <utility>

namespace kelvo::paced {

Turn take_turn(platform::Host& host, Pace& pace, std::size_t burst, std::chrono::milliseconds interval,
               std::function<void()> catch_up) {
  bool first_refusal = false;
  // When the budget has room, the change goes ahead and nothing is planned.
  if (platform::take_from_budget(pace.budget, host.clock().now(), burst, interval, first_refusal))
    return Turn::Now;
  {
    std::lock_guard<std::mutex> lock(pace.mutex);
    // Under the lock at most one catch-up is pending. With a burst of 3, changes 1 to 3 go ahead
    // now, change 4 plans the catch-up, and change 5 joins it.
    if (pace.catch_up_planned) return Turn::Later;
    pace.catch_up_planned = true;
  }
  platform::Status planned =
      host.spawn_task([&host, &pace, burst, interval, catch_up = std::move(catch_up)]() mutable {
        host.clock().sleep_for(interval);
        (void)host.post([&host, &pace, burst, interval, catch_up = std::move(catch_up)] {
          {
            std::lock_guard<std::mutex> lock(pace.mutex);
            // Cleared before catch_up runs, so a refusal from then on plans a fresh catch-up.
            pace.catch_up_planned = false;
          }
          bool refused_first = false;
          (void)platform::take_from_budget(pace.budget, host.clock().now(), burst, interval, refused_first);
          catch_up();
        });
      });
  if (planned) return Turn::Later;
  std::lock_guard<std::mutex> lock(pace.mutex);
  // The spawn failed, so the flag is cleared and a later refusal can try planning again.
  pace.catch_up_planned = false;
  return Turn::Unplanned;
}

}  // namespace kelvo::paced
