#include "collector/program_threads.h"

#include <condition_variable>
#include <mutex>

namespace quill::collector {
namespace {

struct Registry {
  std::mutex mu;
  std::condition_variable changed;
  int scopes = 0;
};

Registry& registry() {
  static Registry* r = new Registry;  // threads may outlive static teardown
  return *r;
}

// Scopes the calling thread holds itself: a fatal end on a worker runs the exit routine
// on that worker, which must not wait for itself.
thread_local int scopes_here = 0;

}  // namespace

ProgramThreadScope::ProgramThreadScope() {
  std::scoped_lock lock(registry().mu);
  ++registry().scopes;
  ++scopes_here;
}

ProgramThreadScope::~ProgramThreadScope() {
  {
    std::scoped_lock lock(registry().mu);
    --registry().scopes;
    --scopes_here;
  }
  registry().changed.notify_all();
}

int running_program_threads() {
  std::scoped_lock lock(registry().mu);
  return registry().scopes - scopes_here;
}

bool wait_for_program_threads(std::chrono::milliseconds limit) {
  std::unique_lock lock(registry().mu);
  return registry().changed.wait_for(lock, limit,
                                     [] { return registry().scopes - scopes_here == 0; });
}

}  // namespace quill::collector
