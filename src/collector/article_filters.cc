/*
 * Cleans extracted article text. keep_chinese_only walks the bytes in pairs and keeps GB2312
 * hanzi. take_text_before cuts at a marker found by locate_text. trim_blank_lines and
 * strip_contact_info edit their argument in place and return the result of regex replacement.
 */
#include "collector/article_filters.h"

#include "collector/pattern_replace.h"
#include "collector/text/regex_matcher.h"
#include "collector/text/text_ops.h"

namespace quill::collector {

std::string keep_chinese_only(std::string_view text) {
  std::string out;
  const size_t n = text.size();
  size_t i = 0;
  // Stopping at i + 1 < n means a lone last byte is never read. Pairs whose bytes are both above
  // 0x7F are skipped together, so a trail byte is never taken for a lead byte.
  while (i + 1 < n) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto trail = static_cast<unsigned char>(text[i + 1]);
    if (lead >= 0xB0 && lead <= 0xF7 && trail >= 0xA1 && trail <= 0xFE) {
      out.append(text.substr(i, 2));
      i += 2;
    } else if (lead > 0x7F && trail > 0x7F) {
      i += 2;  // another double-byte character
    } else {
      i += 1;
    }
  }
  return out;
}

std::string take_text_before(std::string_view text, std::string_view marker, int start_position,
                             bool case_blind) {
  if (start_position <= 0) start_position = 1;
  const int p = locate_text(text, marker, start_position, case_blind);
  // p is 1-based, so take_text_left(text, p - 1) keeps what lies before the marker.
  if (p == -1) return {};
  return take_text_left(text, p - 1);
}

std::string trim_blank_lines(std::string& text) {
  if (text.starts_with("\r\n")) text.erase(0, 2);
  if (text.ends_with("\r\n")) text.erase(text.size() - 2);
  RegexMatcher matcher;
  // For example, "a\r\n\r\nb" has the match "\n\r" removed and becomes "a\r\nb".
  matcher.search_regex(R"(\n\s*\r)", text);
  return matcher.replace_matches("");
}

std::string strip_contact_info(std::string& text) {
  static constexpr std::string_view kContactPatterns[] = {
      R"([1-9][0-9]{4,})",
      R"([a-zA-z]+://[^\s]*)",
      R"([a-zA-Z0-9][-a-zA-Z0-9]{0,62}(\.[a-zA-Z0-9][-a-zA-Z0-9]{0,62})+\.?)",
      R"(\d{3,4}[\s,-]?\d{7,8})",
  };
  if (text.empty()) return text;
  // Each pattern works on the result of the one before it, so the order of the list matters.
  for (std::string_view pattern : kContactPatterns) text = replace_by_regex(text, pattern, "");
  return text;
}

}  // namespace quill::collector
