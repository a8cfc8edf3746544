/*
 * Runs regular expressions over GBK texts by converting the pattern and the subject to UTF-32,
 * matching them through Utf32Regex and converting each found span back to GBK. search_regex
 * replaces the shared Expression and Matches objects and the subject copy, and every getter reads
 * only those. A getter called before any search, or after a failed one, therefore sees an empty
 * result. Match and group numbers are 1-based for callers and 0-based in the stored vectors, and
 * byte offsets are worked out again from UTF-32 positions on each request.
 */
#include "collector/text/regex_matcher.h"

#include <optional>
#include <vector>

#include "collector/text/regex_utf32.h"
#include "collector/text/text_ops.h"
#include "platform/gbk.h"

namespace quill::collector {

struct RegexMatcher::Expression {
  std::string pattern;  // GBK, as searched (quote word already replaced)
  std::optional<Utf32Regex> regex;
  bool match_all = true;
};

struct RegexMatcher::Matches {
  std::u32string subject;
  std::vector<Utf32Match> items;
};

namespace {

// The GBK text of a stretch of the UTF-32 subject, and the byte offset where it begins. Every
// GBK character, and every byte that did not convert ("?"), is one UTF-32 character, so the
// prefix converts back to exactly as many bytes as it had.
std::string text_of(const std::u32string& subject, Utf32Span span, int* position) {
  // The offset is the GBK length of the prefix before the span: for the UTF-32 subject "ab中c" and
  // a span at position 3, the prefix "ab中" converts to 4 bytes, so *position is 4.
  if (position) {
    *position = static_cast<int>(
        platform::utf32_to_gbk(std::u32string_view(subject).substr(0, span.position)).size());
  }
  return platform::utf32_to_gbk(std::u32string_view(subject).substr(span.position, span.length));
}

}  // namespace

std::string first_regex_match(std::string_view subject, std::string_view pattern,
                              bool case_sensitive) {
  auto regex = Utf32Regex::compile(platform::gbk_to_utf32(pattern), !case_sensitive, false);
  if (!regex) return {};
  std::u32string text = platform::gbk_to_utf32(subject);
  auto found = regex->find(text, false);
  // An empty vector means the search ran but found nothing, and that gives "" just as a refused or
  // abandoned search does.
  if (!found || found->empty()) return {};
  return text_of(text, found->front().whole, nullptr);
}

bool RegexMatcher::search_regex(std::string_view pattern, std::string_view subject,
                                bool case_sensitive, bool multiline, bool match_all,
                                bool quote_marker) {
  // Cleared first so that a refused pattern or an abandoned search leaves no matches of an earlier
  // search behind.
  regexp_object_.reset();
  match_collection_.reset();

  // Never destroyed: threads and exit routines may use it during static teardown.
  static const std::string& quote_word = *new std::string(platform::gbk("#引号"));
  auto expression = std::make_shared<Expression>();
  expression->pattern = quote_marker
                            ? replace_in_text(pattern, quote_word, "\"", 1, kReplaceAll, true)
                            : std::string(pattern);
  expression->regex =
      Utf32Regex::compile(platform::gbk_to_utf32(expression->pattern), !case_sensitive, multiline);
  expression->match_all = match_all;
  regexp_object_ = expression;
  subject_text_ = subject;
  // A refused pattern still leaves the Expression stored, so get_pattern reports it while
  // replace_matches returns "" and no matches exist.
  if (!expression->regex) return false;

  auto matches = std::make_shared<Matches>();
  matches->subject = platform::gbk_to_utf32(subject_text_);
  auto found = expression->regex->find(matches->subject, match_all);
  // When the engine gives up, match_collection_ stays empty and get_match_count gives 0.
  if (!found) return false;
  matches->items = std::move(*found);
  match_collection_ = std::move(matches);
  return true;
}

void RegexMatcher::empty_regex_method() {}

std::string RegexMatcher::get_pattern() const {
  return regexp_object_ ? regexp_object_->pattern : std::string();
}

std::string RegexMatcher::replace_matches(std::string_view replacement) const {
  if (!regexp_object_ || !regexp_object_->regex) return {};
  // Works from the stored GBK subject rather than the kept matches, so it runs a fresh replacement
  // that can itself give up and yield "".
  auto replaced = regexp_object_->regex->replace(platform::gbk_to_utf32(subject_text_),
                                                 platform::gbk_to_utf32(replacement),
                                                 regexp_object_->match_all);
  return replaced ? platform::utf32_to_gbk(*replaced) : std::string();
}

int RegexMatcher::get_match_count() const {
  return match_collection_ ? static_cast<int>(match_collection_->items.size()) : 0;
}

std::string RegexMatcher::get_match_text(int match_index, int* position) const {
  if (position) *position = -1;
  // The -1 set above stays when the index is 0, negative or past the last match.
  if (match_index < 1 || match_index > get_match_count()) return {};
  const auto& match = match_collection_->items[match_index - 1];
  return text_of(match_collection_->subject, match.whole, position);
}

std::string RegexMatcher::get_submatch_text(int match_index, int submatch_index,
                                            int* position) const {
  if (position) *position = -1;
  if (match_index < 1 || match_index > get_match_count()) return {};
  const auto& groups = match_collection_->items[match_index - 1].groups;
  if (submatch_index < 1 || submatch_index > static_cast<int>(groups.size())) return {};
  const auto& group = groups[submatch_index - 1];
  // An unmatched group returns "" with *position left at -1.
  if (!group) return {};
  return text_of(match_collection_->subject, *group, position);
}

int RegexMatcher::get_submatch_count() const {
  if (get_match_count() == 0) return 0;
  return static_cast<int>(match_collection_->items.front().groups.size());
}

}  // namespace quill::collector
