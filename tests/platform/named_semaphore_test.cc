/*
 * Exercises the named semaphore API across handles, threads and processes. A create with a name
 * that is already held joins the existing semaphore, keeping its count and its first maximum.
 * Closing the last handle, or the death of the last holder, frees the name. The fixture builds
 * each scope from the process id, so separate runs do not share names. The cross-process cases
 * spawn the holder helper and drive it line by line over pipes.
 */
#include "platform/named_semaphore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/thread_stop.h"

extern char** environ;

namespace quill::platform {
namespace {

class NamedSemaphoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = "test-" + std::to_string(::getpid());
    set_semaphore_scope(scope_);
  }
  std::string scope_;
};

// The helper process of semaphore_holder_main.cc, driven through its stdin and stdout.
class Holder {
 public:
  // Both pipes are close-on-exec, but the dup2 actions give the child plain stdin and stdout
  // copies without that flag; the constructor blocks until the helper prints its first line.
  Holder(const std::string& scope, const std::string& name, int count) {
    int to_child[2], from_child[2];
    EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::string count_text = std::to_string(count);
    const char* argv[] = {QUILL_SEMAPHORE_HOLDER, scope.c_str(), name.c_str(), count_text.c_str(),
                          nullptr};
    EXPECT_EQ(posix_spawn(&pid_, QUILL_SEMAPHORE_HOLDER, &actions, nullptr,
                          const_cast<char* const*>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The parent's copies of the child's ends were closed just above, so closing in_ gives the
    // helper end of input, and the helper's exit gives read_line end of file.
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
    std::istringstream first(read_line());
    // If the first line is "<eof>", the failed extraction sets handle_ to 0, and count_ and
    // maximum_ keep -1, which the tests then catch.
    first >> handle_ >> count_ >> maximum_;
  }
  // Closing in_ first lets a helper that is still running reach end of input and exit, so the
  // waitpid does not hang.
  ~Holder() {
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // Every command yields one reply line; the flush is needed because in_ is buffered.
  std::string ask(const std::string& command) {
    std::fprintf(in_, "%s\n", command.c_str());
    std::fflush(in_);
    return read_line();
  }
  // Ends the helper without closing its handle: at the end of its input, or by SIGKILL.
  void end() {
    std::fclose(in_);
    in_ = nullptr;
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void kill_hard() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    pid_ = -1;
  }

  int handle_ = 0, count_ = -1, maximum_ = -1;

 private:
  std::string read_line() {
    char buf[128] = {};
    // Returns "<eof>" so that a dead helper shows up as an unmatched reply; a line longer than 127
    // characters would be split across calls.
    if (!std::fgets(buf, sizeof buf, out_)) return "<eof>";
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

// A count below one is rejected with handle 0 and leaves nothing under the name, so the third
// create starts at count 2.
TEST_F(NamedSemaphoreTest, CountBelowOneFails) {
  EXPECT_EQ(create_named_semaphore(0, "zero"), 0);
  EXPECT_EQ(create_named_semaphore(-3, "zero"), 0);
  // Nothing was created: a later create starts with its own count.
  SemaphoreId id = create_named_semaphore(2, "zero");
  ASSERT_NE(id, 0);
  EXPECT_EQ(named_semaphore_count(id), 2);
  EXPECT_TRUE(close_named_semaphore(id));
}

// The second create ignores its own count of 10 and, through a distinct handle, sees count 2 (3
// minus the one acquired) and the first create's maximum of 3.
TEST_F(NamedSemaphoreTest, SecondCreateSharesCountAndFirstMaximum) {
  SemaphoreId a = create_named_semaphore(3, "shared");
  ASSERT_NE(a, 0);
  EXPECT_EQ(wait_named_semaphore(a, 100), SemaphoreWait::kAcquired);
  SemaphoreId b = create_named_semaphore(10, "shared");
  ASSERT_NE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(named_semaphore_count(b), 2);
  EXPECT_EQ(named_semaphore_maximum(b), 3);

  EXPECT_TRUE(release_named_semaphore(b));
  EXPECT_FALSE(release_named_semaphore(a));  // above the maximum: refused, count unchanged
  EXPECT_FALSE(release_named_semaphore(a, 0));
  EXPECT_EQ(named_semaphore_count(a), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(wait_named_semaphore(b, 100), SemaphoreWait::kAcquired);
  // After three more waits the count is 0; releasing 4 would exceed the maximum of 3, so the
  // release is refused as a whole and the count stays 0.
  EXPECT_FALSE(release_named_semaphore(a, 4));
  EXPECT_EQ(named_semaphore_count(a), 0);
  EXPECT_EQ(wait_named_semaphore(a, 30), SemaphoreWait::kTimedOut);
  EXPECT_TRUE(release_named_semaphore(a, 3));

  // Other names are other semaphores; the empty name is never shared.
  SemaphoreId other = create_named_semaphore(1, "other");
  SemaphoreId anon1 = create_named_semaphore(5, "");
  SemaphoreId anon2 = create_named_semaphore(6, "");
  EXPECT_EQ(named_semaphore_maximum(other), 1);
  EXPECT_EQ(named_semaphore_maximum(anon1), 5);
  EXPECT_EQ(named_semaphore_maximum(anon2), 6);
  for (SemaphoreId id : {a, b, other, anon1, anon2}) EXPECT_TRUE(close_named_semaphore(id));
}

TEST_F(NamedSemaphoreTest, ClosingTheLastHandleLetsTheNameStartAfresh) {
  SemaphoreId a = create_named_semaphore(2, "afresh");
  SemaphoreId b = create_named_semaphore(9, "afresh");
  EXPECT_EQ(wait_named_semaphore(a, 100), SemaphoreWait::kAcquired);
  EXPECT_TRUE(close_named_semaphore(a));
  // c joins the semaphore that b keeps alive: count 1, because closing a did not give back a's
  // acquired unit, and maximum 2.
  SemaphoreId c = create_named_semaphore(9, "afresh");  // b still holds it
  EXPECT_EQ(named_semaphore_count(c), 1);
  EXPECT_EQ(named_semaphore_maximum(c), 2);
  EXPECT_TRUE(close_named_semaphore(b));
  EXPECT_TRUE(close_named_semaphore(c));
  SemaphoreId d = create_named_semaphore(7, "afresh");
  EXPECT_EQ(named_semaphore_count(d), 7);
  EXPECT_EQ(named_semaphore_maximum(d), 7);
  EXPECT_TRUE(close_named_semaphore(d));
}

TEST_F(NamedSemaphoreTest, ClosedHandlesDoNothing) {
  SemaphoreId id = create_named_semaphore(1, "closed");
  ASSERT_TRUE(close_named_semaphore(id));
  EXPECT_FALSE(close_named_semaphore(id));
  // Every operation on a closed handle reports failure instead of acting, and ids that were never
  // issued, 0 included, behave the same way.
  EXPECT_EQ(wait_named_semaphore(id, 10), SemaphoreWait::kFailed);
  EXPECT_FALSE(release_named_semaphore(id));
  EXPECT_EQ(named_semaphore_count(id), std::nullopt);
  EXPECT_FALSE(close_named_semaphore(0));
  EXPECT_EQ(wait_named_semaphore(12345678), SemaphoreWait::kFailed);
}

TEST_F(NamedSemaphoreTest, UnlimitedWaitEndsOnReleaseStopOrClose) {
  SemaphoreId id = create_named_semaphore(1, "waits");
  ASSERT_EQ(wait_named_semaphore(id), SemaphoreWait::kAcquired);

  // Released by another thread: waits without limit (0 and negative too).
  for (std::optional<int> timeout :
       {std::optional<int>(), std::optional<int>(0), std::optional<int>(-5)}) {
    SemaphoreWait result = SemaphoreWait::kFailed;
    std::thread waiter([&] { result = wait_named_semaphore(id, timeout); });
    // The 30 ms pause lets the waiter block before the release; if the waiter starts late, the
    // released unit is still there for it to take.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(release_named_semaphore(id));
    waiter.join();
    EXPECT_EQ(result, SemaphoreWait::kAcquired);
  }

  // A stop request of the waiting thread.
  auto signal = std::make_shared<StopSignal>();
  SemaphoreWait stopped = SemaphoreWait::kFailed;
  std::thread stop_waiter([&] {
    ScopedStopSignal scope(signal);
    stopped = wait_named_semaphore(id);
  });
  signal->request_stop();
  stop_waiter.join();
  EXPECT_EQ(stopped, SemaphoreWait::kStopped);

  // Closing the handle under a running wait.
  SemaphoreWait closed = SemaphoreWait::kFailed;
  std::thread close_waiter([&] { closed = wait_named_semaphore(id); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(close_named_semaphore(id));
  close_waiter.join();
  // kFailed when the waiter, slowed down, only began after the close.
  EXPECT_TRUE(closed == SemaphoreWait::kStopped || closed == SemaphoreWait::kFailed);
}

TEST_F(NamedSemaphoreTest, HandlesAreDistinctAndNeverZero) {
  std::set<SemaphoreId> seen;
  for (int i = 0; i < 20; ++i) {
    SemaphoreId id = create_named_semaphore(1, "many");
    EXPECT_NE(id, 0);
    EXPECT_TRUE(seen.insert(id).second);
    EXPECT_TRUE(close_named_semaphore(id));
  }
}

TEST_F(NamedSemaphoreTest, SecondProcessSharesTheSemaphore) {
  // This process takes one of three units before the helper starts, so the helper joins at count 2
  // and its own 8 is ignored.
  SemaphoreId mine = create_named_semaphore(3, "wzrw");
  ASSERT_NE(mine, 0);
  ASSERT_EQ(wait_named_semaphore(mine, 100), SemaphoreWait::kAcquired);
  {
    Holder other(scope_, "wzrw", 8);
    EXPECT_NE(other.handle_, 0);
    EXPECT_EQ(other.count_, 2);
    EXPECT_EQ(other.maximum_, 3);
    EXPECT_EQ(other.ask("wait 1000"), "acquired");
    EXPECT_EQ(named_semaphore_count(mine), 1);
    // The helper's wait left the count at 1, and 1 plus 3 would pass the maximum of 3, so the
    // release is refused.
    EXPECT_EQ(other.ask("release 3"), "refused");
    EXPECT_TRUE(release_named_semaphore(mine, 2));
    EXPECT_EQ(other.ask("count"), "3");
    // This process released 2, so the count is back at the maximum of 3, and even one more is
    // refused.
    EXPECT_EQ(other.ask("release 1"), "refused");
    // The helper ends without closing; this process still holds the semaphore.
    other.end();
  }
  EXPECT_EQ(named_semaphore_count(mine), 3);
  SemaphoreId again = create_named_semaphore(5, "wzrw");
  EXPECT_EQ(named_semaphore_maximum(again), 3);
  EXPECT_TRUE(close_named_semaphore(again));
  EXPECT_TRUE(close_named_semaphore(mine));
}

TEST_F(NamedSemaphoreTest, HolderKilledWithSigkillLetsTheNameVanish) {
  {
    Holder victim(scope_, "killed", 2);
    ASSERT_NE(victim.handle_, 0);
    EXPECT_EQ(victim.ask("wait 1000"), "acquired");
    // While it lives, this process opens the same semaphore.
    SemaphoreId seen = create_named_semaphore(6, "killed");
    // The victim has taken one of 2, so this create sees count 1 and maximum 2 even though it asks
    // for 6.
    EXPECT_EQ(named_semaphore_count(seen), 1);
    EXPECT_EQ(named_semaphore_maximum(seen), 2);
    EXPECT_TRUE(close_named_semaphore(seen));
    victim.kill_hard();
  }
  // Its last holder died: a new create starts afresh with its own count.
  SemaphoreId fresh = create_named_semaphore(6, "killed");
  ASSERT_NE(fresh, 0);
  EXPECT_EQ(named_semaphore_count(fresh), 6);
  EXPECT_EQ(named_semaphore_maximum(fresh), 6);

  // And a holder killed while another lives leaves the semaphore as it was.
  {
    Holder victim(scope_, "killed", 1);
    EXPECT_EQ(victim.maximum_, 6);
    EXPECT_EQ(victim.ask("wait 1000"), "acquired");
    victim.kill_hard();
  }
  EXPECT_EQ(named_semaphore_count(fresh), 5);
  EXPECT_TRUE(close_named_semaphore(fresh));
}

TEST_F(NamedSemaphoreTest, ScopesSeparateEqualNames) {
  SemaphoreId a = create_named_semaphore(2, "scoped");
  // Under another scope the same name is a different semaphore, so b gets maximum 4 instead of
  // joining a; the scope is restored before the closes.
  set_semaphore_scope(scope_ + "-other");
  SemaphoreId b = create_named_semaphore(4, "scoped");
  EXPECT_EQ(named_semaphore_maximum(b), 4);
  set_semaphore_scope(scope_);
  EXPECT_TRUE(close_named_semaphore(a));
  EXPECT_TRUE(close_named_semaphore(b));
}

}  // namespace
}  // namespace quill::platform

namespace quill::platform {
namespace {

TEST_F(NamedSemaphoreTest, LettingGoOfTheNameKeepsTheHandle) {
  SemaphoreId old_handle = create_named_semaphore(2, "let-go");
  // Detaches the name from old_handle's semaphore without closing the handle.
  ASSERT_TRUE(release_named_semaphore_name(old_handle));
  EXPECT_TRUE(release_named_semaphore_name(old_handle));  // a second time changes nothing
  // The name starts afresh for the next create, while the old handle still works.
  SemaphoreId fresh = create_named_semaphore(5, "let-go");
  EXPECT_EQ(named_semaphore_maximum(fresh), 5);
  // The old handle still reaches its own semaphore (count 2), and a release through it leaves
  // fresh's count at 5.
  EXPECT_EQ(wait_named_semaphore(old_handle, 100), SemaphoreWait::kAcquired);
  EXPECT_TRUE(release_named_semaphore(old_handle));
  EXPECT_EQ(named_semaphore_count(fresh), 5);
  // Closing the old handle leaves the new semaphore's name alone.
  EXPECT_TRUE(close_named_semaphore(old_handle));
  SemaphoreId again = create_named_semaphore(9, "let-go");
  EXPECT_EQ(named_semaphore_maximum(again), 5);
  EXPECT_FALSE(release_named_semaphore_name(old_handle));
  EXPECT_TRUE(close_named_semaphore(again));
  EXPECT_TRUE(close_named_semaphore(fresh));
  // Nothing of the name is left behind.
  for (const char* suffix : {".lock", ".guard"}) {
    // Rebuilds the on-disk key: 'n', then each byte of the scope, a \x01 separator and the name,
    // each byte written as two lowercase hex digits.
    std::string key = "n";
    for (unsigned char c : scope_ + "\x01let-go") {
      key += "0123456789abcdef"[c >> 4];
      key += "0123456789abcdef"[c & 15];
    }
    std::string path = "/dev/shm/quill-sem-" + std::to_string(::getuid()) + "/" + key + suffix;
    // Where /dev/shm is not writable, the file check is skipped.
    if (::access("/dev/shm", W_OK) == 0) {
      EXPECT_NE(::access(path.c_str(), F_OK), 0) << path;
    }
  }
}

}  // namespace
}  // namespace quill::platform
