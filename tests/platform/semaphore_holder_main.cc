// Test helper: holds a named semaphore in a process of its own.
// Usage: semaphore_holder <scope> <name> <count>
// Prints "<handle> <count> <maximum>" once created, then answers one line per command read
// from stdin: "wait <ms>" (acquired|timeout), "release <n>" (ok|refused), "count", "close"
// (ok|failed). At the end of stdin it exits without closing.
#include <iostream>
#include <string>

#include "platform/named_semaphore.h"

using namespace quill::platform;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  set_semaphore_scope(argv[1]);
  SemaphoreId id = create_named_semaphore(std::stoi(argv[3]), argv[2]);
  std::cout << id << ' ' << named_semaphore_count(id).value_or(-1) << ' '
            << named_semaphore_maximum(id).value_or(-1) << std::endl;
  std::string command;
  while (std::cin >> command) {
    if (command == "wait") {
      int ms = 0;
      std::cin >> ms;
      std::cout << (wait_named_semaphore(id, ms) == SemaphoreWait::kAcquired ? "acquired"
                                                                             : "timeout")
                << std::endl;
    } else if (command == "release") {
      int n = 0;
      std::cin >> n;
      std::cout << (release_named_semaphore(id, n) ? "ok" : "refused") << std::endl;
    } else if (command == "count") {
      std::cout << named_semaphore_count(id).value_or(-1) << std::endl;
    } else if (command == "close") {
      std::cout << (close_named_semaphore(id) ? "ok" : "failed") << std::endl;
    }
  }
  return 0;
}
