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

// Lent by its handle alone (the loopback route, where no window is named): whole, to one reader at
// a time, and within the time a list may wait; it leaves once a delivery has been written whole.
TEST(ByteStore, AListLentByItsHandleAloneLeavesOnlyOnceDelivered) {
  ByteStore store(ByteStoreLimits{100, std::chrono::seconds(60)});
  store.set_clock(&now);
  int window = 0;
  auto handle = store.put(&window, {4, 5});
  ASSERT_TRUE(handle);
  EXPECT_FALSE(store.lend_by_handle(""));
  auto lent = store.lend_by_handle(*handle);
  ASSERT_TRUE(lent);
  EXPECT_EQ(*lent, (std::vector<std::uint8_t>{4, 5}));
  EXPECT_FALSE(store.lend_by_handle(*handle)) << "lent to one reader at a time";
  // A delivery in flight outlasts the store's wait: its reader's connection rules bound it.
  fake_now += std::chrono::seconds(61);
  EXPECT_EQ(store.held_bytes(), 2u);
  store.returned(*handle, true);
  EXPECT_FALSE(store.lend_by_handle(*handle));
  EXPECT_FALSE(store.take(&window, *handle));
  EXPECT_EQ(store.held_bytes(), 0u);

  // Broken off, the list waits again: for another lend, or for its window's own fetch.
  auto broken = store.put(&window, {6, 7, 8});
  ASSERT_TRUE(broken);
  lent = store.lend_by_handle(*broken);
  ASSERT_TRUE(lent);
  store.returned(*broken, false);
  EXPECT_TRUE(store.lend_by_handle(*broken));
  store.returned(*broken, false);
  EXPECT_EQ(store.take(&window, *broken), (std::vector<std::uint8_t>{6, 7, 8})) << "while the reader still holds it";
  lent.reset();
  store.returned(*broken, true);
  EXPECT_EQ(store.held_bytes(), 0u);
  // Taken by its window while a delivery runs, the list is gone for good.
  auto taken = store.put(&window, {9});
  ASSERT_TRUE(taken);
  ASSERT_TRUE(store.lend_by_handle(*taken));
  EXPECT_EQ(store.take(&window, *taken), (std::vector<std::uint8_t>{9}));
  store.returned(*taken, false);
  EXPECT_FALSE(store.lend_by_handle(*taken));

  auto partial = store.begin(&window, 3, {1});
  ASSERT_TRUE(partial);
  EXPECT_FALSE(store.lend_by_handle(*partial));
  EXPECT_FALSE(store.missing(&window, *partial));

  auto late = store.put(&window, {7});
  ASSERT_TRUE(late);
  fake_now += std::chrono::seconds(61);
  EXPECT_FALSE(store.lend_by_handle(*late));
  auto given_back = store.put(&window, {7});
  ASSERT_TRUE(store.lend_by_handle(*given_back));
  store.returned(*given_back, false);
  fake_now += std::chrono::seconds(61);
  EXPECT_FALSE(store.lend_by_handle(*given_back)) << "a list given back waits no longer than any other";
  EXPECT_EQ(store.held_bytes(), 0u);

  auto closed = store.put(&window, {8});
  ASSERT_TRUE(closed);
  store.forget(&window);
  EXPECT_FALSE(store.lend_by_handle(*closed));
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

// A list filled by the program while its reader writes out what has come: each append wakes the
// reader, the bytes already there stay where they are, and the list is whole at its length.
TEST(ByteStore, AFillingListWakesItsReaderAtEachAppendAndIsWholeAtItsLength) {
  ByteStore store(ByteStoreLimits{100, std::chrono::seconds(60)});
  int window = 0;
  auto begun = store.begin_filling(&window, 5);
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->handle.size(), 32u);
  EXPECT_EQ(store.held_bytes(), 5u);
  auto list = store.take_filling(begun->handle);
  ASSERT_EQ(list, begun->list);
  int wakes = 0;
  list->on_progress([&wakes] { ++wakes; });
  const std::uint8_t* start = list->progress().data;
  const std::vector<std::uint8_t> first{1, 2};
  const std::vector<std::uint8_t> rest{3, 4, 5};
  EXPECT_TRUE(list->append(first));
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(list->progress().filled, 2u);
  EXPECT_EQ(list->progress().state, FillingList::State::filling);
  EXPECT_FALSE(list->append(std::vector<std::uint8_t>(4)));  // beyond the length
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(list->append(rest));
  EXPECT_EQ(wakes, 2);
  const auto whole = list->progress();
  EXPECT_EQ(whole.state, FillingList::State::whole);
  EXPECT_EQ(whole.data, start);
  EXPECT_EQ(std::vector<std::uint8_t>(whole.data, whole.data + whole.filled),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(list->append(first));
  // Written out whole, it has left the store.
  EXPECT_EQ(store.held_bytes(), 0u);
}

// When its producer is done the store lets go of a list being written out at once, so its bytes
// live only as long as the reader's write needs them, not until the store is next used; a list
// nobody has fetched yet stays for its reader.
TEST(ByteStore, AFinishedListLeavesTheStoreWhenSettledAndItsBytesGoWithItsReader) {
  ByteStore store;
  int window = 0;
  auto read = store.begin_filling(&window, 3);
  auto unread = store.begin_filling(&window, 2);
  ASSERT_TRUE(read && unread);
  std::shared_ptr<FillingList> reader = store.take_filling(read->handle);
  ASSERT_TRUE(reader);
  const std::weak_ptr<FillingList> bytes = reader;
  EXPECT_TRUE(read->list->append(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(unread->list->append(std::vector<std::uint8_t>{4, 5}));
  read->list.reset();
  unread->list.reset();
  store.settle();
  reader.reset();
  EXPECT_TRUE(bytes.expired());
  EXPECT_EQ(store.held_bytes(), 2u);
  // Fetched once whole, it leaves at once: nothing waits for the store's next use.
  reader = store.take_filling(unread->handle);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->progress().filled, 2u);
  const std::weak_ptr<FillingList> fetched = reader;
  reader.reset();
  EXPECT_TRUE(fetched.expired());
  EXPECT_EQ(store.held_bytes(), 0u);
}

// Taken once, and only through its own route: neither the whole-list routes nor the page's pieces
// reach it, and a second fetch finds nothing.
TEST(ByteStore, AFillingListIsTakenOnceAndOnlyByItsOwnRoute) {
  ByteStore store;
  int window = 0;
  auto begun = store.begin_filling(&window, 3);
  ASSERT_TRUE(begun);
  EXPECT_FALSE(store.lend_by_handle(begun->handle));
  EXPECT_FALSE(store.missing(&window, begun->handle));
  EXPECT_FALSE(store.append(&window, begun->handle, std::vector<std::uint8_t>{1}));
  EXPECT_FALSE(store.take_filling(""));
  EXPECT_TRUE(store.take_filling(begun->handle));
  EXPECT_FALSE(store.take_filling(begun->handle));
  EXPECT_EQ(begun->list->progress().state, FillingList::State::filling);
  EXPECT_FALSE(store.take_filling(*store.put(&window, {1})));
}

// A failed list keeps why it failed for its own window to ask, once; its room is free again.
TEST(ByteStore, AFailedListKeepsItsRejectionForItsWindowOnce) {
  ByteStore store(ByteStoreLimits{100, std::chrono::seconds(60)});
  store.set_clock(&now);
  int window = 0;
  int other = 0;
  auto begun = store.begin_filling(&window, 10);
  ASSERT_TRUE(begun);
  ASSERT_TRUE(store.take_filling(begun->handle));
  int wakes = 0;
  begun->list->on_progress([&wakes] { ++wakes; });
  EXPECT_TRUE(begun->list->append(std::vector<std::uint8_t>(4)));
  EXPECT_FALSE(store.failure(&window, begun->handle));
  begun->list->fail(R"("service_failed: cut")");
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(begun->list->progress().state, FillingList::State::failed);
  EXPECT_EQ(begun->list->progress().filled, 4u);
  EXPECT_FALSE(begun->list->append(std::vector<std::uint8_t>(1)));
  begun->list->fail("later");
  EXPECT_EQ(begun->list->rejection(), R"("service_failed: cut")");
  EXPECT_EQ(store.held_bytes(), 0u);
  EXPECT_FALSE(store.failure(&other, begun->handle));
  EXPECT_EQ(store.failure(&window, begun->handle), R"("service_failed: cut")");
  EXPECT_FALSE(store.failure(&window, begun->handle));

  // Not asked for, the rejection goes after the store's wait.
  auto unasked = store.begin_filling(&window, 10);
  ASSERT_TRUE(unasked);
  unasked->list->fail(R"("x")");
  EXPECT_EQ(store.held_bytes(), 0u);
  fake_now += std::chrono::seconds(61);
  EXPECT_FALSE(store.failure(&window, unasked->handle));
}

// A closed window, a list not fetched in time and a reader that gives up all stop the producer.
TEST(ByteStore, AFillingListNobodyWaitsForIsAbandoned) {
  ByteStore store(ByteStoreLimits{100, std::chrono::seconds(60)});
  store.set_clock(&now);
  int window = 0;
  auto closed = store.begin_filling(&window, 10);
  auto read = store.begin_filling(&window, 10);
  ASSERT_TRUE(closed && read);
  ASSERT_TRUE(store.take_filling(read->handle));
  store.forget(&window);
  EXPECT_EQ(closed->list->progress().state, FillingList::State::abandoned);
  EXPECT_EQ(read->list->progress().state, FillingList::State::abandoned);
  EXPECT_FALSE(closed->list->append(std::vector<std::uint8_t>(1)));
  EXPECT_EQ(store.held_bytes(), 0u);

  auto late = store.begin_filling(&window, 10);
  auto slow = store.begin_filling(&window, 10);
  ASSERT_TRUE(late && slow);
  ASSERT_TRUE(store.take_filling(slow->handle));
  fake_now += std::chrono::seconds(61);
  EXPECT_FALSE(store.take_filling(late->handle));
  EXPECT_EQ(late->list->progress().state, FillingList::State::abandoned);
  // The one being written out waits on its producer however slow.
  EXPECT_EQ(slow->list->progress().state, FillingList::State::filling);
  EXPECT_EQ(store.held_bytes(), 10u);
  slow->list->abandon();
  EXPECT_FALSE(slow->list->append(std::vector<std::uint8_t>(1)));
  EXPECT_FALSE(store.failure(&window, slow->handle));
  EXPECT_EQ(store.held_bytes(), 0u);

  ByteStore small(ByteStoreLimits{10, std::chrono::seconds(60)});
  EXPECT_FALSE(small.begin_filling(&window, 11));
}

}  // namespace
}  // namespace shell
