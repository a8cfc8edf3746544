// Connects the window's collection control to the worker pool: the start creates the pool
// with the page and paragraph task routine, pause and resume hold and release its manager,
// stop and window closing end it.
//
// Start-up only (window thread), before the window is loaded.
#pragma once

namespace quill::collector {

// Fills the pool steps of run_steps() that are not set yet (tests may have set their own).
void install_pool_run_steps();

}  // namespace quill::collector
