// Linked into test binaries whose tests start the worker pool under its fixed semaphore name:
// each test process gets a scope of its own, so tests that ctest runs side by side never share
// one semaphore (and its bound) by accident. Tests that mean to share a name set a scope
// themselves.
#include <unistd.h>

#include <string>

#include "platform/named_semaphore.h"

namespace {

const bool kScoped = [] {
  quill::platform::set_semaphore_scope("test-process-" + std::to_string(::getpid()));
  return true;
}();

}  // namespace
