// Which of the program's own threads are still running, so that the exit routine frees the
// global objects only once none of them can touch them any more.
//
// Every thread the program starts (the collection thread, the pool's manager and its
// workers) holds a ProgramThreadScope from its first step to its last. Safe for concurrent
// use.
#pragma once

#include <chrono>

namespace quill::collector {

class ProgramThreadScope {
 public:
  ProgramThreadScope();
  ~ProgramThreadScope();
  ProgramThreadScope(const ProgramThreadScope&) = delete;
  ProgramThreadScope& operator=(const ProgramThreadScope&) = delete;
};

// Scopes held by threads other than the calling one.
int running_program_threads();

// Waits until no thread other than the calling one holds a scope, at most `limit`.
// True when none is left.
bool wait_for_program_threads(std::chrono::milliseconds limit);

}  // namespace quill::collector
