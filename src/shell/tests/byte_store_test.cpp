#include "shell/byte_store.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

ByteStore::Clock::time_point fake_now;
ByteStore::Clock::time_point now() { return fake_now; }

TEST(ByteStore, AListIsTakenOnceAndOnlyByItsOwner) {
  ByteStore store;
  int window = 0;
  int other = 0;
  auto handle = store.put(&window, {1, 2, 3});
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->size(), 32u);
  EXPECT_NE(store.put(&window, {1, 2, 3}), handle);
  EXPECT_FALSE(store.take(&other, *handle));
  EXPECT_EQ(store.take(&window, *handle), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(store.take(&window, *handle));
  EXPECT_FALSE(store.take(&window, ""));
}

TEST(ByteStore, ListsBeyondTheLimitAreRefusedAndWaitingOnesExpire) {
  ByteStore store(ByteStoreLimits{10, std::chrono::seconds(60)});
  store.set_clock(&now);
  int window = 0;
  auto first = store.put(&window, std::vector<std::uint8_t>(6));
  ASSERT_TRUE(first);
  EXPECT_FALSE(store.put(&window, std::vector<std::uint8_t>(5)));
  EXPECT_TRUE(store.put(&window, std::vector<std::uint8_t>(4)));
  EXPECT_EQ(store.held_bytes(), 10u);

  fake_now += std::chrono::seconds(61);
  EXPECT_FALSE(store.take(&window, *first));
  EXPECT_EQ(store.held_bytes(), 0u);

  auto kept = store.put(&window, {9});
  int closing = 0;
  ASSERT_TRUE(store.put(&closing, {8, 8}));
  store.forget(&closing);
  EXPECT_EQ(store.held_bytes(), 1u);
  EXPECT_EQ(store.take(&window, *kept), (std::vector<std::uint8_t>{9}));
}

}  // namespace
}  // namespace shell
