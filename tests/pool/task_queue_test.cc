/*
 * Tests TaskQueue, which keeps records in one byte buffer, each a 4-byte length followed by its
 * bytes, between a read offset and a write offset. Any record can be popped as bytes, text or an
 * int, and unique pushes compare against the records still queued. The buffer starts at 1 MiB with
 * a 1 MiB growth step, grows when a push does not fit even after the unread bytes move to the
 * front, and compacts once more than one growth step has been consumed.
 */
#include "collector/pool/task_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quill::collector {
namespace {

// One MiB, the default capacity and growth step.
constexpr int32_t kMb = 1048576;

TEST(TaskQueueTest, EmptyQueueGivesNothingOfEveryKind) {
  TaskQueue queue;
  EXPECT_EQ(queue.get_record_count(), 0);
  EXPECT_EQ(queue.pop_bytes(), std::nullopt);
  EXPECT_EQ(queue.pop_text(), std::nullopt);
  EXPECT_EQ(queue.pop_int(), std::nullopt);
  EXPECT_EQ(queue.queue_capacity(), kMb);
  EXPECT_EQ(queue.queue_growth(), kMb);
}

TEST(TaskQueueTest, EmptyRecordsAreCountedAndPopAsEmptyValues) {
  TaskQueue queue;
  ASSERT_TRUE(queue.push_text(""));
  ASSERT_TRUE(queue.push_bytes(std::string()));
  ASSERT_TRUE(queue.push_bytes(std::string()));
  EXPECT_EQ(queue.get_record_count(), 3);
  // Each empty record still takes its 4-byte length, so three make 12 bytes.
  EXPECT_EQ(queue.write_offset(), 12);
  EXPECT_EQ(queue.pop_text(), std::optional<std::string>(""));
  EXPECT_EQ(queue.pop_bytes(), std::optional<std::string>(""));
  // An empty record pops as the int 0, not as nullopt.
  EXPECT_EQ(queue.pop_int(), std::optional<int32_t>(0));
  EXPECT_EQ(queue.get_record_count(), 0);
}

TEST(TaskQueueTest, IntAndTextWithTheSameBytesMakeTheSameRecord) {
  // The bytes 'a' to 'd' from lowest to highest, so the int is stored as the same four bytes as
  // the text "abcd"; each record takes 8 bytes, 16 in all.
  const int32_t abcd = 'a' | ('b' << 8) | ('c' << 16) | ('d' << 24);
  TaskQueue queue;
  ASSERT_TRUE(queue.push_int(abcd));
  ASSERT_TRUE(queue.push_text("abcd"));
  EXPECT_EQ(queue.write_offset(), 16);
  EXPECT_EQ(queue.pop_text(), std::optional<std::string>("abcd"));
  EXPECT_EQ(queue.pop_int(), std::optional<int32_t>(abcd));
  // A unique int push sees the text record as the same value.
  ASSERT_TRUE(queue.push_text("abcd"));
  // The queued text record holds the same bytes as abcd, so the unique int push is refused.
  EXPECT_FALSE(queue.push_int(abcd, true));
}

TEST(TaskQueueTest, TextEndsAtItsFirstZeroByteButBytesKeepThem) {
  TaskQueue queue;
  const std::string with_zero("ab\0cd", 5);
  // push_text stores only "ab", while push_bytes keeps all five bytes including the zero.
  ASSERT_TRUE(queue.push_text(with_zero));
  ASSERT_TRUE(queue.push_bytes(with_zero));
  EXPECT_EQ(queue.pop_bytes(), std::optional<std::string>("ab"));
  EXPECT_EQ(queue.pop_bytes(), std::optional<std::string>(with_zero));
  ASSERT_TRUE(queue.push_bytes(with_zero));
  EXPECT_EQ(queue.pop_text(), std::optional<std::string>("ab"));
}

TEST(TaskQueueTest, PopIntOfShortRecordsCountsMissingBytesAsZero) {
  struct Case {
    std::string record;
    int32_t expected;
  };
  // Missing high bytes count as zero, so "\x01" gives 1; of five bytes only the first four are
  // used.
  const std::vector<Case> cases = {
      {"", 0},
      {"\x01", 1},
      {std::string("\x01\x02", 2), 0x0201},
      {std::string("\x01\x02\x03", 3), 0x030201},
      {std::string("\x01\x02\x03\x04\x05", 5), 0x04030201},
  };
  TaskQueue queue;
  for (const Case& c : cases) ASSERT_TRUE(queue.push_bytes(c.record));
  // A record of one byte followed by a full int record: the short pop must not take the next
  // record's bytes.
  for (const Case& c : cases) EXPECT_EQ(queue.pop_int(), std::optional<int32_t>(c.expected));
}

TEST(TaskQueueTest, UniqueTextPushRefusesAnEqualRecordOnly) {
  TaskQueue queue;
  ASSERT_TRUE(queue.push_text("abc", true));
  // Only an exact match is refused: the longer "abcd" and the different "abd" are new records.
  EXPECT_FALSE(queue.push_text("abc", true));
  EXPECT_TRUE(queue.push_text("abcd", true));
  EXPECT_TRUE(queue.push_text("abd", true));
  EXPECT_TRUE(queue.push_text("abc"));  // without the flag repeats are allowed
  EXPECT_EQ(queue.get_record_count(), 4);
  // A consumed record no longer counts as queued.
  TaskQueue other;
  ASSERT_TRUE(other.push_text("x"));
  ASSERT_TRUE(other.pop_text());
  EXPECT_TRUE(other.push_text("x", true));
}

TEST(TaskQueueTest, UniqueIntPushOnMixedQueueStaysInsideQueuedBytes) {
  TaskQueue queue;
  // 4 + 3 bytes: an 8-byte step would run past the queued bytes.
  ASSERT_TRUE(queue.push_text("xyz"));
  EXPECT_TRUE(queue.push_int(7, true));
  EXPECT_EQ(queue.get_record_count(), 2);
}

// A 1024-byte growth step with records of up to about 303 bytes forces many grows and compactions;
// popping one record per three pushes keeps unread data in the buffer throughout, and every record
// must come out in push order.
TEST(TaskQueueTest, RecordsKeepTheirOrderAcrossGrowthAndCompaction) {
  TaskQueue queue;
  queue.set_growth(1024);
  std::vector<std::string> expected;
  int next_out = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string record = std::to_string(i) + std::string(static_cast<size_t>(i % 300), 'r');
    ASSERT_TRUE(queue.push_text(record));
    expected.push_back(record);
    if (i % 3 == 2) {
      ASSERT_EQ(queue.pop_text(), std::optional<std::string>(expected[next_out]));
      ++next_out;
    }
  }
  while (next_out < static_cast<int>(expected.size())) {
    ASSERT_EQ(queue.pop_text(), std::optional<std::string>(expected[next_out])) << next_out;
    ++next_out;
  }
  EXPECT_EQ(queue.get_record_count(), 0);
}

TEST(TaskQueueTest, PushThatOverflowsTheBufferGrowsByOneStepPlusTheRecord) {
  TaskQueue queue;
  // The record needs 4 + 1048573 = 1048577 bytes, more than the empty 1 MiB buffer holds, so the
  // capacity becomes the old kMb plus one kMb step plus the record: 3145729.
  ASSERT_TRUE(queue.push_text(std::string(1048573, 't')));
  EXPECT_EQ(queue.queue_capacity(), kMb + kMb + 1048577);
  EXPECT_EQ(queue.write_offset(), 1048577);
}

TEST(TaskQueueTest, PushThatFitsAfterMovingUnreadBytesDoesNotGrow) {
  TaskQueue queue;
  // Records of 1004 and kMb - 1996 bytes leave 992 free at the end; after the first pop 1004 more
  // are free at the front, so the 1504-byte record fits once the unread record moves to offset 0.
  ASSERT_TRUE(queue.push_text(std::string(1000, 'a')));
  ASSERT_TRUE(queue.push_text(std::string(kMb - 2000, 'b')));
  ASSERT_TRUE(queue.pop_text());
  ASSERT_TRUE(queue.push_text(std::string(1500, 'c')));
  EXPECT_EQ(queue.queue_capacity(), kMb);
  EXPECT_EQ(queue.read_offset(), 0);
  EXPECT_EQ(queue.pop_text(), std::optional<std::string>(std::string(kMb - 2000, 'b')));
  EXPECT_EQ(queue.pop_text(), std::optional<std::string>(std::string(1500, 'c')));
}

TEST(TaskQueueTest, CompactsOnlyOnceMoreThanOneGrowthStepIsConsumed) {
  TaskQueue queue;
  // First record: 4 + (kMb - 4) bytes = exactly kMb consumed after its pop.
  ASSERT_TRUE(queue.push_text(std::string(kMb - 4, 'a')));
  // "b" takes 5 bytes and "cc" 6.
  ASSERT_TRUE(queue.push_text("b"));
  ASSERT_TRUE(queue.push_text("cc"));
  const int32_t capacity = queue.queue_capacity();
  ASSERT_TRUE(queue.pop_text());
  // Exactly one growth step consumed is not more than one, so nothing moves yet.
  EXPECT_EQ(queue.read_offset(), kMb);
  EXPECT_EQ(queue.queue_capacity(), capacity);
  // The next pop leaves kMb + 5 consumed: the unread "cc" record moves to the front.
  EXPECT_EQ(queue.pop_text(), std::optional<std::string>("b"));
  EXPECT_EQ(queue.read_offset(), 0);
  EXPECT_EQ(queue.write_offset(), 6);
  // After compaction the capacity is the 6 unread bytes plus one growth step.
  EXPECT_EQ(queue.queue_capacity(), 6 + kMb);
  EXPECT_EQ(queue.pop_text(), std::optional<std::string>("cc"));
}

TEST(TaskQueueTest, SetGrowthClampsAndDefaults) {
  struct Case {
    std::optional<int32_t> size;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {500, 1024}, {1024, 1024}, {-7, 1024}, {4096, 4096}, {std::nullopt, kMb}};
  TaskQueue queue;
  for (const Case& c : cases) {
    queue.set_growth(c.size);
    EXPECT_EQ(queue.queue_growth(), c.expected);
    EXPECT_EQ(queue.queue_capacity(), kMb);  // the buffer is not resized
  }
}

TEST(TaskQueueTest, ClearRecords) {
  TaskQueue queue;
  queue.set_growth(4096);
  queue.clear_records();  // empty: nothing changes
  EXPECT_EQ(queue.queue_capacity(), kMb);

  ASSERT_TRUE(queue.push_text("a"));
  ASSERT_TRUE(queue.push_text("b"));
  ASSERT_TRUE(queue.pop_text());
  // Clearing a non-empty queue resets both offsets and leaves the capacity at the growth step,
  // 4096 here.
  queue.clear_records();
  EXPECT_EQ(queue.get_record_count(), 0);
  EXPECT_EQ(queue.queue_capacity(), 4096);
  EXPECT_EQ(queue.write_offset(), 0);
  EXPECT_EQ(queue.read_offset(), 0);
  EXPECT_EQ(queue.pop_text(), std::nullopt);
  ASSERT_TRUE(queue.push_text("c"));
  EXPECT_EQ(queue.pop_text(), std::optional<std::string>("c"));
}

// Three threads push the distinct ints 0 to 5999 while the main thread pops; each value must be
// seen exactly once, so no record is lost or duplicated under concurrent pushes and pops.
TEST(TaskQueueTest, ConcurrentPushersAndPoppersLoseNothing) {
  TaskQueue queue;
  queue.set_growth(1024);
  constexpr int kPerThread = 2000;
  std::vector<std::thread> pushers;
  for (int t = 0; t < 3; ++t) {
    pushers.emplace_back([&queue, t] {
      for (int i = 0; i < kPerThread; ++i) queue.push_int(t * kPerThread + i);
    });
  }
  std::vector<int> seen(3 * kPerThread, 0);
  int popped = 0;
  while (popped < 3 * kPerThread) {
    if (std::optional<int32_t> value = queue.pop_int()) {
      ++seen[*value];
      ++popped;
    } else {
      // An empty queue pops nullopt; yielding gives the pushers time to add more.
      std::this_thread::yield();
    }
  }
  for (auto& pusher : pushers) pusher.join();
  for (int count : seen) ASSERT_EQ(count, 1);
}

}  // namespace
}  // namespace quill::collector
