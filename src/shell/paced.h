// paced.h: a costly thing that a changing value causes, at a bounded pace, the value standing when an
// interval ends carried by a catch-up.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/call_budget.h"
#include "platform/host.h"

namespace kelvo::paced {

// One paced thing: its budget, and whether a catch-up is planned. Kept in the host's state registry by a
// type of the caller's own (a record holding a Pace), so each paced thing has one.
struct Pace {
  platform::CallBudget budget;
  std::mutex mutex;
  bool catch_up_planned = false;
};

enum class Turn {
  Now,        // the change goes ahead now
  Later,      // a catch-up planned (now or before) runs after the interval, on the UI thread
  Unplanned,  // refused, and no catch-up could be planned: nothing will carry the change later
};

// A burst of `burst` changes at once, then one an interval. A refused change plans one catch-up (a task
// that sleeps the interval on the host's clock, then posts `catch_up`); the catch-up takes the interval's
// turn from the budget before it runs, so a change just after it waits for the next catch-up instead of
// going ahead a second time in the same interval. `pace` must outlive the host's tasks (the host's state).
Turn take_turn(platform::Host& host, Pace& pace, std::size_t burst, std::chrono::milliseconds interval,
               std::function<void()> catch_up);

}  // namespace kelvo::paced
