// The program's entry routine, its start-up sequence and the exit routine that frees the
// global objects. Window thread, except the exit routine, which runs on whichever thread
// ends the program.
#pragma once

#include <cstdint>

#include "platform/ui/window_api.h"

namespace quill::collector {

// Builds the globals, registers free_all_variables as the exit routine, runs the module
// initialisers, loads the main window from its layout (its 'created' handler writes the
// banner), runs the message loop until the window has closed, and returns 0. The caller
// (main) runs the exit routine afterwards. A window that cannot be loaded ends the program
// with a box.
int32_t run_program(platform::ui::UiKit& kit);

// init_program_variables, then the other modules' globals.
void init_all_variables();
// The exit routine: raises the program's closing request, waits (a few seconds at most) for
// the program's threads to end, then frees the globals once. While a thread still runs,
// nothing is freed: the process ends right after and takes the memory with it.
void free_all_variables();

// Put the collector's globals in their start-up state: texts and arrays empty, numbers 0.
void init_program_variables();
// Release what they hold.
void free_program_variables();

// Module initialiser: start_gdiplus with the default version; returns 0.
int32_t init_gdiplus_module();
// Starts the graphics layer once per process: true on the first successful call, false once
// it is started. Nothing needs starting on this platform, so the first call always succeeds
// and sets gdiplus_token.
bool start_gdiplus(int32_t version = 1);

}  // namespace quill::collector
