#include "platform/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <vector>

namespace tolvane {
namespace {

// The soft limit goes up to the hard one and never down; the hard limit stays.
TEST(OpenFileLimit, SoftLimitIsRaisedToTheHardLimit) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_GE(original.rlim_max, 128u) << "this test needs a hard limit of at least 128";
  for (const rlim_t soft : std::vector<rlim_t>{64, 100, original.rlim_max}) {
    SCOPED_TRACE(soft);
    rlimit lowered = original;
    lowered.rlim_cur = soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(open_file_limit(), soft);
    raise_open_file_limit();
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, original.rlim_max);
    EXPECT_EQ(now.rlim_max, original.rlim_max);
    EXPECT_EQ(open_file_limit(), original.rlim_max);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
}

}  // namespace
}  // namespace tolvane
