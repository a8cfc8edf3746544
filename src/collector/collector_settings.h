// The snapshot of the window's settings that each start of a run takes.
//
// Written whole by the window thread when a run starts; read by the worker threads, each
// task taking one consistent copy (load) when it begins to use them, so a task follows the
// settings of the run in which it executes. Safe for concurrent use.
#pragma once

#include <cstdint>

#include "collector/globals.h"  // SharedValue

namespace quill::collector {

struct CollectorSettings {
  int32_t write_files = 0;         // 1: articles go to numbered files
  int32_t min_article_bytes = 0;   // hanzi bytes an article needs
  int32_t filter_contacts = 0;     // 1: strip contact details
  int32_t groups_per_article = 0;  // groups in a combined article
  int32_t bytes_per_group = 0;     // bytes a group holds before it closes
  int32_t paragraph_mode = 0;      // 1: split articles into paragraph tasks
};

extern SharedValue<CollectorSettings> collector_settings;

}  // namespace quill::collector
