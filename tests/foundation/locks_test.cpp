#include "foundation/locks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvo {
namespace {

TEST(Guarded, NormalExitsNeverPoison) {
  Guarded<std::vector<int>> g;
  for (int i = 0; i < 3; ++i) {
    auto a = g.lock();
    EXPECT_FALSE(a.poisoned());
    a->push_back(i);
  }
  EXPECT_FALSE(g.is_poisoned());
  EXPECT_EQ(*g.lock(), (std::vector<int>{0, 1, 2}));
}

TEST(Guarded, HolderLeavingByExceptionPoisonsForGoodAndLaterHoldersKeepTheData) {
  Guarded<std::string> g(std::string("before"));
  EXPECT_THROW(
      {
        auto a = g.lock();
        *a = "changed inside";
        throw std::runtime_error("failed inside");
      },
      std::runtime_error);
  EXPECT_TRUE(g.is_poisoned());
  for (int i = 0; i < 2; ++i) {
    auto a = g.lock();  // still reachable, still marked, after normal exits too
    EXPECT_TRUE(a.poisoned());
    EXPECT_EQ(*a, "changed inside");
    EXPECT_EQ(a->size(), 14u);
  }
  EXPECT_STREQ(kPoisonedLockText, "poisoned lock: another task failed inside");
}

// A lock taken and released normally while another exception unwinds (in a destructor) is not poisoned:
// only an exception that leaves the holder's own scope counts.
TEST(Guarded, LockTakenDuringUnwindingOfAnotherExceptionIsNotPoisoned) {
  Guarded<int> g(0);
  struct TouchOnUnwind {
    Guarded<int>& g;
    ~TouchOnUnwind() {
      auto a = g.lock();
      ++*a;
    }
  };
  try {
    TouchOnUnwind t{g};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(g.is_poisoned());
  EXPECT_EQ(*g.lock(), 1);
}

TEST(Guarded, ConcurrentHoldersSerialize) {
  struct Pair {
    long a = 0, b = 0;
  };
  Guarded<Pair> g;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        auto p = g.lock();
        EXPECT_EQ(p->a, p->b);  // never sees another holder's half-done change
        ++p->a;
        ++p->b;
      }
    });
  }
  for (auto& t : threads) t.join();
  auto p = g.lock();
  EXPECT_EQ(p->a, 80000);
  EXPECT_EQ(p->b, 80000);
  EXPECT_FALSE(p.poisoned());
}

}  // namespace
}  // namespace kelvo
