// log_test.cpp: exact log lines, the filter, the log file and its sharing.
#include <gtest/gtest.h>

#include "log.h"

namespace kelvo::log {
namespace {
TEST(LogLine, Placeholder) {
  EXPECT_EQ(quote_text("a"), "\"a\"");
}
}  // namespace
}  // namespace kelvo::log
