// call_budget.h: a bucket of calls that refills on a clock: how many of a costly thing a page may cause at
// once, and how soon one more may follow.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>

#include "platform/services.h"

namespace kelvo::platform {

struct CallBudget {
  std::mutex mutex;
  bool started = false;
  double left = 0;
  Clock::TimePoint last{};
  bool refusal_logged = false;
};

// True when one more call may go ahead at `now` (a full bucket of `burst` at the first call, refilled one
// call every `interval`). On a refusal, `first_refusal` tells whether it is the first of its run (the one
// to log); a call that goes ahead ends the run.
inline bool take_from_budget(CallBudget& budget, Clock::TimePoint now, std::size_t burst,
                             std::chrono::milliseconds interval, bool& first_refusal) {
  std::lock_guard<std::mutex> lock(budget.mutex);
  if (!budget.started) {
    budget.started = true;
    budget.left = static_cast<double>(burst);
  } else if (now > budget.last) {
    const double refilled = std::chrono::duration<double>(now - budget.last) / interval;
    budget.left = std::min(static_cast<double>(burst), budget.left + refilled);
  }
  budget.last = std::max(budget.last, now);
  first_refusal = false;
  if (budget.left >= 1) {
    budget.left -= 1;
    budget.refusal_logged = false;
    return true;
  }
  first_refusal = !budget.refusal_logged;
  budget.refusal_logged = true;
  return false;
}

}  // namespace kelvo::platform
