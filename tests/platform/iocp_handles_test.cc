// Handle values and their kinds; lock sections, heaps and threads by handle.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/iocp/error_codes.h"
#include "platform/iocp/heaps.h"
#include "platform/iocp/lock_handles.h"
#include "platform/iocp/sockets.h"
#include "platform/iocp/threads.h"

namespace quill::platform {
namespace {

// Handles stay positive ints: the counter wraps from 2^31-1 to the low values, skipping those
// still live, so a live object's value is never handed out twice.
TEST(HandleValuesTest, WrapWithinPositiveIntsAndSkipLiveValues) {
  const Handle live = create_lock_handle();
  set_next_handle_value_for_testing(kLargestHandle - 1);
  const Handle below_top = create_lock_handle();
  const Handle top = create_lock_handle();
  const Handle wrapped = create_lock_handle();
  EXPECT_EQ(below_top, kLargestHandle - 1);
  EXPECT_EQ(top, kLargestHandle);
  EXPECT_GE(wrapped, 1u);
  EXPECT_LT(wrapped, below_top);
  for (Handle handle : {below_top, top, wrapped}) EXPECT_GT(static_cast<int>(handle), 0);

  set_next_handle_value_for_testing(live);
  const Handle next = create_lock_handle();
  EXPECT_NE(next, live) << "a live value is skipped";
  enter_lock_handle(next);  // and the skipping one names its own new section
  EXPECT_TRUE(lock_handle_held(next));
  leave_lock_handle(next);
  // A value given back is handed out again once the counter comes round to it, and then names
  // the new object only, also for a thread that used the old one.
  enter_lock_handle(top);
  leave_lock_handle(top);
  ASSERT_TRUE(delete_lock_handle(top));
  set_next_handle_value_for_testing(top);
  const Handle reused = create_lock_handle();
  EXPECT_EQ(reused, top);
  enter_lock_handle(reused);
  EXPECT_TRUE(lock_handle_held(reused));
  leave_lock_handle(reused);
  for (Handle handle : {live, below_top, wrapped, next, reused}) delete_lock_handle(handle);
  set_next_handle_value_for_testing(kLargestHandle / 2);  // later tests get unused values
}

// Every kind draws its values from one counter, so a live value of one kind must be refused
// where another kind is expected, with that call's invalid-handle error.
TEST(HandleValuesTest, ALiveValueOfAnotherKindIsRefused) {
  const Handle socket = create_socket();
  const Handle port = create_completion_port();
  const Handle section = create_lock_handle();
  ASSERT_NE(socket, 0u);
  ASSERT_NE(port, 0u);
  ASSERT_NE(section, 0u);
  Overlapped posted;
  struct Case {
    const char* call;
    std::function<bool(Handle)> use;  // true when the call took the value
    int error;
    std::vector<Handle> wrong;  // live values of other kinds
  };
  const Case cases[] = {
      {"post_completion",
       [&](Handle h) { return post_completion(h, 1, 0, &posted); },
       kErrorInvalidHandle,
       {socket, section}},
      {"get_queued_completion",
       [](Handle h) {
         Completion completion;
         return get_queued_completion(h, &completion, 0) || completion.overlapped != nullptr;
       },
       kErrorInvalidHandle,
       {socket, section}},
      {"associate_with_port, as the port",
       [&](Handle h) { return associate_with_port(socket, h, 0) != 0; },
       kErrorInvalidHandle,
       {socket, section}},
      {"associate_with_port, as the socket",
       [&](Handle h) { return associate_with_port(h, port, 0) != 0; },
       kWsaNotSocket,
       {port, section}},
  };
  for (const Case& c : cases) {
    for (Handle wrong : c.wrong) {
      SCOPED_TRACE(::testing::Message() << c.call << " given value " << wrong);
      set_last_error(0);
      EXPECT_FALSE(c.use(wrong));
      EXPECT_EQ(last_error(), c.error);
    }
  }
  // The refused calls left the real objects as they were: the port is empty and the socket is
  // still free to be associated with it.
  Completion none;
  EXPECT_FALSE(get_queued_completion(port, &none, 0));
  EXPECT_EQ(none.overlapped, nullptr);
  EXPECT_EQ(associate_with_port(socket, port, 0), port);
  EXPECT_TRUE(close_socket(socket));
  EXPECT_TRUE(close_port(port));
  EXPECT_TRUE(delete_lock_handle(section));
}

TEST(LockHandlesTest, RefusesAndIgnoresHandlesItDidNotMake) {
  Handle lock = create_lock_handle();
  ASSERT_NE(lock, 0u);
  enter_lock_handle(lock);
  enter_lock_handle(lock);  // reentrant
  EXPECT_TRUE(lock_handle_held(lock));
  leave_lock_handle(lock);
  EXPECT_TRUE(lock_handle_held(lock));
  leave_lock_handle(lock);
  EXPECT_FALSE(lock_handle_held(lock));
  EXPECT_TRUE(delete_lock_handle(lock));
  EXPECT_FALSE(delete_lock_handle(lock));
  EXPECT_FALSE(delete_lock_handle(0));
  enter_lock_handle(lock);  // ignored: returns at once
  leave_lock_handle(lock);
  enter_lock_handle(0);
  EXPECT_FALSE(lock_handle_held(lock));
}

TEST(LockHandlesTest, ExcludesOtherThreadsAndIgnoresTheirLeave) {
  Handle lock = create_lock_handle();
  enter_lock_handle(lock);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    leave_lock_handle(lock);  // not its own: ignored
    enter_lock_handle(lock);
    entered = true;
    leave_lock_handle(lock);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered.load());
  EXPECT_TRUE(lock_handle_held(lock));
  leave_lock_handle(lock);
  other.join();
  EXPECT_TRUE(entered.load());
  delete_lock_handle(lock);
}

TEST(HeapsTest, BlocksLiveUntilFreedOrTheLastKeepAliveAfterDestroy) {
  Handle heap = heap_create();
  auto* zeroed = static_cast<unsigned char*>(heap_alloc(heap, 64, true));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(zeroed[i], 0);
  void* other = heap_alloc(heap, 16, false);
  EXPECT_EQ(heap_block_count(heap), 2u);
  EXPECT_TRUE(heap_free(heap, other));
  EXPECT_FALSE(heap_free(heap, other));
  auto keep = keep_heap_alive(heap);
  EXPECT_TRUE(heap_destroy(heap));
  EXPECT_FALSE(heap_destroy(heap));
  EXPECT_EQ(heap_alloc(heap, 8, false), nullptr);
  zeroed[0] = 1;  // still valid while `keep` lives (ASan would object otherwise)
  keep.reset();
}

TEST(ThreadsTest, SpawnJoinAndCloseWithoutWaiting) {
  std::atomic<bool> release{false};
  Handle quick = spawn_thread([] { return 7; });
  ASSERT_NE(quick, 0u);
  EXPECT_TRUE(join_thread(quick));
  EXPECT_EQ(thread_exit_code(quick), 7);
  EXPECT_TRUE(close_thread_handle(quick));
  EXPECT_FALSE(close_thread_handle(quick));
  EXPECT_FALSE(close_thread_handle(0));

  Handle self_check = 0;
  std::atomic<bool> saw_self{false};
  std::atomic<bool> join_self_refused{false};
  std::atomic<Handle> shared{0};
  self_check = spawn_thread([&] {
    while (shared.load() == 0) std::this_thread::yield();
    saw_self = is_current_thread(shared.load());
    join_self_refused = !join_thread(shared.load());
    while (!release.load()) std::this_thread::yield();
    return 0;
  });
  shared = self_check;
  EXPECT_FALSE(is_current_thread(self_check));
  EXPECT_EQ(thread_exit_code(self_check), -1);
  release = true;
  EXPECT_TRUE(join_thread(self_check));
  EXPECT_TRUE(saw_self.load());
  EXPECT_TRUE(join_self_refused.load());
  EXPECT_TRUE(close_thread_handle(self_check));
}

// The spawn hook fails exactly the n-th spawn from its setting on, with the error of a system
// that has no memory for another thread; the spawns before and after it start their threads.
// 0 cancels a hook still pending.
TEST(ThreadsTest, TheSpawnHookFailsOnlyTheNthSpawnWithTheOutOfMemoryError) {
  auto spawn_and_finish = [](int n) {
    set_last_error(0);
    const Handle handle = spawn_thread([] { return 0; });
    if (handle == 0) return false;
    EXPECT_TRUE(join_thread(handle)) << "spawn " << n;
    EXPECT_TRUE(close_thread_handle(handle)) << "spawn " << n;
    return true;
  };
  fail_thread_spawn_for_testing(3);
  for (int n = 1; n <= 4; ++n) {
    if (n == 3) {
      EXPECT_FALSE(spawn_and_finish(n));
      EXPECT_EQ(last_error(), kErrorNotEnoughMemory);
    } else {
      EXPECT_TRUE(spawn_and_finish(n)) << "spawn " << n;
    }
  }
  fail_thread_spawn_for_testing(2);
  fail_thread_spawn_for_testing(0);
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(spawn_and_finish(n)) << "spawn " << n << " after 0";
}

}  // namespace
}  // namespace quill::platform
