// Test helper: uses a named semaphore from an exit handler that runs after the static
// objects made during main have been destroyed, as a static destructor of another unit or a
// late exit handler may.
// Usage: semaphore_teardown <scope> <name>
// Prints "created" from main, then "at-exit ok" from the exit handler when a create, wait,
// release and close there all succeeded ("at-exit failed" otherwise).
#include <cstdio>
#include <cstdlib>

#include "platform/named_semaphore.h"

using namespace quill::platform;

namespace {

const char* g_name = nullptr;  // points into argv, which outlives every exit handler

void use_semaphore_at_exit() {
  const SemaphoreId id = create_named_semaphore(1, g_name);
  const bool ok = id > 0 && wait_named_semaphore(id, 1000) == SemaphoreWait::kAcquired &&
                  release_named_semaphore(id) && close_named_semaphore(id);
  std::printf("%s\n", ok ? "at-exit ok" : "at-exit failed");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  g_name = argv[2];
  // Registered before the first create, so it runs after everything that create made for
  // the rest of the process is destroyed.
  std::atexit(use_semaphore_at_exit);
  set_semaphore_scope(argv[1]);
  const SemaphoreId id = create_named_semaphore(1, g_name);
  if (id <= 0 || !close_named_semaphore(id)) return 1;
  std::printf("created\n");
  std::fflush(stdout);
  return 0;
}
