// The block search of article extraction: cuts the cleaned page text into lines and finds
// the best-scoring block of lines around a seed line (a line with fewer than two marks).
// Internal to the extraction; safe for concurrent use.
#pragma once

#include <string_view>

namespace quill::collector {

// The best block of `text` (lines separated by "\r\n"), a view into `text`; empty when no
// seed gives an acceptable block.
std::string_view find_best_block(std::string_view text);

}  // namespace quill::collector
