// Log lines of written articles. Kept apart so that the pool and the log writer are reached
// from one place.
#include "collector/article_output.h"

namespace quill::collector {

void log_written_article(std::string_view label, int32_t number) {
  (void)label;
  (void)number;
}

}  // namespace quill::collector
