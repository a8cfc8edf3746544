// Regular expressions on GBK texts.
//
// The subject and the pattern are converted to UTF-32 and matched there by Boost.Regex, so that
// a Chinese character is one character to the pattern. The dialect is ECMAScript (lazy
// quantifiers, non-capturing groups, \s \d \w for ASCII classes); "." never matches a line
// feed; IgnoreCase folds letters of every script; Multiline makes "^" and "$" match at line
// breaks. A pattern the engine refuses, and a search the engine gives up on (its complexity or
// memory limits on a hostile text), both count as a failed search: no match, never an end of
// the program.
//
// RegexMatcher holds one expression and the matches of its last search over one subject. A
// matcher belongs to one thread at a time; copies share the expression and the matches (both
// immutable) and own their subject. first_regex_match keeps all its state in the call and may
// run on any number of threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quill::collector {

// The text of the first match of `pattern` in `subject`, letter case ignored unless
// `case_sensitive`, "^" and "$" at the ends of the subject only; "" when nothing matches, the
// pattern is invalid or the engine gave up.
std::string first_regex_match(std::string_view subject, std::string_view pattern,
                              bool case_sensitive = false);

class RegexMatcher {
 public:
  // Empty until the first search.
  RegexMatcher() = default;
  ~RegexMatcher() = default;
  RegexMatcher(const RegexMatcher& other) = default;
  RegexMatcher& operator=(const RegexMatcher& other) = default;

  // Compiles `pattern` (with every "#引号" turned into a double quote when `quote_marker`) and
  // runs it over `subject`, keeping every match (`match_all`) or the first. True when the
  // expression was accepted and the search ran, whether or not anything matched.
  bool search_regex(std::string_view pattern, std::string_view subject, bool case_sensitive = false,
                    bool multiline = true, bool match_all = true, bool quote_marker = false);
  // Does nothing.
  void empty_regex_method();
  // The pattern of the last search (after the quote replacement); "" before any search.
  std::string get_pattern() const;
  // The last subject with the matches of the last search replaced (every match with
  // `match_all`, else the first). In `replacement`, "$1".."$99", "$&", "$`", "$'", "$$" and
  // backslash escapes work as in Perl. "" when the last search's expression was refused, or
  // before any search.
  std::string replace_matches(std::string_view replacement = {}) const;
  int get_match_count() const;
  // The text of match `match_index` (1-based); "" outside the matches. `position`, when
  // given, receives the match's 0-based byte offset in the subject (-1 outside the matches).
  std::string get_match_text(int match_index, int* position = nullptr) const;
  // The text of capturing group `submatch_index` (1-based, by opening parenthesis) of match
  // `match_index`; "" when either is outside or the group took no part. `position` receives
  // the group's 0-based byte offset in the subject, or -1.
  std::string get_submatch_text(int match_index, int submatch_index, int* position = nullptr) const;
  // The number of capturing groups of the first match; 0 when nothing matched.
  int get_submatch_count() const;

 private:
  struct Expression;  // the pattern and its compiled form (none when refused)
  struct Matches;     // the subject in UTF-32 and where each match and group lies

  std::shared_ptr<const Expression> regexp_object_;
  std::shared_ptr<const Matches> match_collection_;
  std::string subject_text_;
};

}  // namespace quill::collector
