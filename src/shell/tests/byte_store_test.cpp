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

// Taken by its handle alone (the loopback route, where no window is named): once, whole, and
// within the time a list may wait.
TEST(ByteStore, AListTakenByItsHandleAloneIsTakenOnceWholeAndInTime) {
  ByteStore store(ByteStoreLimits{100, std::chrono::seconds(60)});
  store.set_clock(&now);
  int window = 0;
  auto handle = store.put(&window, {4, 5});
  ASSERT_TRUE(handle);
  EXPECT_FALSE(store.take_by_handle(""));
  EXPECT_EQ(store.take_by_handle(*handle), (std::vector<std::uint8_t>{4, 5}));
  EXPECT_FALSE(store.take_by_handle(*handle));
  EXPECT_FALSE(store.take(&window, *handle));

  auto partial = store.begin(&window, 3, {1});
  ASSERT_TRUE(partial);
  EXPECT_FALSE(store.take_by_handle(*partial));
  EXPECT_FALSE(store.missing(&window, *partial));

  auto late = store.put(&window, {7});
  ASSERT_TRUE(late);
  fake_now += std::chrono::seconds(61);
  EXPECT_FALSE(store.take_by_handle(*late));
  EXPECT_EQ(store.held_bytes(), 0u);

  auto closed = store.put(&window, {8});
  ASSERT_TRUE(closed);
  store.forget(&window);
  EXPECT_FALSE(store.take_by_handle(*closed));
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

// A list posted in pieces: its whole length is counted from the first piece, the pieces are
// appended in place, and only a whole list can be taken.
TEST(ByteStore, AListBegunInPiecesIsTakenOnlyWhole) {
  ByteStore store(ByteStoreLimits{100, std::chrono::seconds(60)});
  int window = 0;
  int other = 0;
  auto handle = store.begin(&window, 10, {1, 2, 3});
  ASSERT_TRUE(handle);
  EXPECT_EQ(store.held_bytes(), 10u);
  EXPECT_EQ(store.missing(&window, *handle), 7u);
  EXPECT_FALSE(store.missing(&other, *handle));
  EXPECT_FALSE(store.append(&other, *handle, std::vector<std::uint8_t>{4}));
  const std::vector<std::uint8_t> middle = {4, 5, 6, 7};
  EXPECT_TRUE(store.append(&window, *handle, middle));
  EXPECT_EQ(store.missing(&window, *handle), 3u);
  EXPECT_TRUE(store.append(&window, *handle, std::vector<std::uint8_t>{8, 9, 10}));
  EXPECT_EQ(store.take(&window, *handle), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(store.held_bytes(), 0u);

  struct Case {
    const char* what;
    std::size_t length;
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> next;
    bool begun;
    bool appended;
  };
  const std::vector<Case> cases = {
      {"a first piece longer than the list", 2, {1, 2, 3}, {}, false, false},
      {"a list longer than the store may hold", 101, {1}, {}, false, false},
      {"a piece beyond the stated length drops the list", 4, {1, 2}, {3, 4, 5}, true, false},
  };
  for (const Case& c : cases) {
    auto begun = store.begin(&window, c.length, c.first);
    EXPECT_EQ(begun.has_value(), c.begun) << c.what;
    if (begun) {
      EXPECT_EQ(store.append(&window, *begun, c.next), c.appended) << c.what;
      EXPECT_FALSE(store.take(&window, *begun)) << c.what;
    }
    EXPECT_EQ(store.held_bytes(), 0u) << c.what;
  }

  // Taken before its last piece, a list is dropped, and its room is free again.
  auto partial = store.begin(&window, 100, {1});
  ASSERT_TRUE(partial);
  EXPECT_FALSE(store.put(&window, {2}));
  EXPECT_FALSE(store.take(&window, *partial));
  EXPECT_FALSE(store.missing(&window, *partial));
  EXPECT_TRUE(store.put(&window, {2}));
}

}  // namespace
}  // namespace shell
