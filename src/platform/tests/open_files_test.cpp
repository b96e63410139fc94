#include "platform/open_files.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(OpenFileLimit, RaisesTheSoftLimitToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // Start from a lowered soft limit, as a login session commonly sets it.
  rlimit lowered = before;
  lowered.rlim_cur = before.rlim_max < 256 ? before.rlim_max : 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  auto raised = raise_open_file_limit();
  ASSERT_TRUE(raised) << raised.error().message();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  EXPECT_EQ(*raised, static_cast<std::uint64_t>(before.rlim_max));

  // Already at the hard limit: nothing to change, the same answer.
  auto again = raise_open_file_limit();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *raised);
}

}  // namespace
}  // namespace platform
