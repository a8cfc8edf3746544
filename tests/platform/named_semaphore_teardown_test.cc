// The named semaphore keeps working while the process is ending: a create from an exit
// handler that runs after static destruction has begun still finds the lock folder, and
// leaves no file anywhere else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs the helper in `folder` and collects its output.
Outcome run_helper_in(const std::string& folder, const std::string& scope,
                      const std::string& name) {
  int from_child[2];
  EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  const char* argv[] = {QUILL_SEMAPHORE_TEARDOWN, scope.c_str(), name.c_str(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, QUILL_SEMAPHORE_TEARDOWN, &actions, nullptr,
                        const_cast<char* const*>(argv), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(from_child[1]);
  Outcome outcome;
  char buffer[256];
  for (ssize_t n; (n = ::read(from_child[0], buffer, sizeof buffer)) > 0;) {
    outcome.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(from_child[0]);
  if (pid > 0) ::waitpid(pid, &outcome.status, 0);
  return outcome;
}

TEST(NamedSemaphoreTeardownTest, AnExitHandlerAfterStaticTeardownStillUsesTheLockFolder) {
  std::string folder = ::testing::TempDir() + "quill_sem_teardown_XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string scope = "teardown-test-" + std::to_string(::getpid());
  const Outcome outcome = run_helper_in(folder, scope, "teardown");

  EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << outcome.status;
  EXPECT_EQ(outcome.output, "created\nat-exit ok\n");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(left.empty()) << "stray file: " << (left.empty() ? "" : left.front());
  std::filesystem::remove_all(folder);
}

}  // namespace
