// Pattern replacement over raw GBK bytes, used to strip markup from pages and contact
// details from articles.
//
// Safe for concurrent use: compiled patterns are cached per thread.
#pragma once

#include <string>
#include <string_view>

namespace quill::collector {

// Every non-overlapping match of `pattern` (Perl syntax, ASCII case ignored, "." matching
// every byte including line breaks) replaced by `replacement`, read as an "all" format
// string. The text is taken byte by byte: a double-byte character is two characters to the
// pattern. A pattern that does not compile gives the empty text; a search that runs into
// the engine's complexity, backtracking or memory limits gives `text` unchanged.
std::string replace_by_regex(std::string_view text, std::string_view pattern,
                             std::string_view replacement);

// The first match of `pattern` in `subject` (both GBK), searched on Unicode characters so
// that a double-byte character is one character to the pattern; "." does not match a line
// feed. The empty text when nothing matches, the pattern does not compile or the engine
// gives up.
std::string find_first_regex_match(std::string_view subject, std::string_view pattern,
                                   bool case_sensitive = false);

}  // namespace quill::collector
