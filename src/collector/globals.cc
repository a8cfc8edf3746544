/*
 * Storage for the collector globals declared in globals.h; the handle, token and lists start zero
 * or empty.
 */
#include "collector/globals.h"

namespace quill::collector {

int32_t collection_thread = 0;
SharedValue<std::vector<std::string>> keyword_list;
CriticalSectionLock extraction_lock;
std::vector<std::string> punctuation_marks;
CriticalSectionLock log_lock;
uint32_t gdiplus_token = 0;

}  // namespace quill::collector
