// The regular-expression engine behind RegexMatcher and first_regex_match: Boost.Regex on
// UTF-32 text with the dialect described in regex_matcher.h. Positions and lengths count
// UTF-32 characters.
//
// A Utf32Regex is immutable once compiled and safe for concurrent use.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::collector {

struct Utf32Span {
  std::size_t position = 0;
  std::size_t length = 0;
};

struct Utf32Match {
  Utf32Span whole;
  std::vector<std::optional<Utf32Span>> groups;  // group 1 first; nullopt: took no part
};

class Utf32Regex {
 public:
  // nullopt when the engine refuses the pattern.
  static std::optional<Utf32Regex> compile(std::u32string_view pattern, bool ignore_case,
                                           bool multiline);

  // Every match left to right (or only the first). nullopt when the engine gave up.
  std::optional<std::vector<Utf32Match>> find(std::u32string_view subject, bool all) const;

  // The subject with every match (or the first) replaced by the Perl-style format
  // `replacement`. nullopt when the engine gave up.
  std::optional<std::u32string> replace(std::u32string_view subject,
                                        std::u32string_view replacement, bool all) const;

  int group_count() const;

 private:
  struct Compiled;
  explicit Utf32Regex(std::shared_ptr<const Compiled> compiled);
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace quill::collector
