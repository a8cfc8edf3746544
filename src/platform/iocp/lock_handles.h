// Critical sections by handle: a process-wide record of the reentrant locks this service made.
// Deleting refuses a handle it did not make (or already deleted); entering and leaving ignore
// such a handle, and leaving also ignores a section the calling thread does not hold, so a
// stale handle in a record locks nothing (until the handle counter has gone round its whole
// range, see handle_table.h). Safe for concurrent use.
#pragma once

#include "platform/iocp/handle_table.h"

namespace quill::platform {

// Makes a new section and gives its handle (0 only when handles ran out).
Handle create_lock_handle();
// True when the handle was a live section, which is now forgotten.
bool delete_lock_handle(Handle handle);
// Blocks until the calling thread holds the section; reentrant.
void enter_lock_handle(Handle handle);
void leave_lock_handle(Handle handle);
// True when the calling thread holds the section (for assertions and tests).
bool lock_handle_held(Handle handle);

}  // namespace quill::platform
