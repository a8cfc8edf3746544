// The snapshot of the window's settings that each start of a run takes.
//
// Written by the window thread when a run starts; read by the worker threads at every task,
// so a task follows the settings of the run in which it executes.
#pragma once

#include <cstdint>

namespace quill::collector {

struct CollectorSettings {
  int32_t write_files = 0;         // 1: articles go to numbered files
  int32_t min_article_bytes = 0;   // hanzi bytes an article needs
  int32_t filter_contacts = 0;     // 1: strip contact details
  int32_t groups_per_article = 0;  // groups in a combined article
  int32_t bytes_per_group = 0;     // bytes a group holds before it closes
  int32_t paragraph_mode = 0;      // 1: split articles into paragraph tasks
};

extern CollectorSettings collector_settings;

}  // namespace quill::collector
