// The main window's own handlers (banner, log pane, the three feature check boxes) and the
// table that binds every handler of the layout to its routine. Window thread only.
#pragma once

#include "platform/ui/window_api.h"

namespace quill::collector {

// The 'created' handler: the banner in the log box, and the note label's colour.
void show_startup_banner(platform::ui::Window& window);
// Widens the window to show the log box, and back.
void toggle_log_pane(platform::ui::Window& window);
// The feature check boxes stand for modules this build does not have: each shows its
// notice and clears its tick.
void decline_rewrite_module(platform::ui::Window& window);
void decline_word_library_module(platform::ui::Window& window);
void decline_database_module(platform::ui::Window& window);

// Every handler named in main_window_layout(), by that name.
const platform::ui::EventHandlers& main_window_handlers();

}  // namespace quill::collector
