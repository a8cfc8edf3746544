/*
 * Builds the text pieces of HTTP requests on top of the 1-based GBK operations of text_ops. Marker
 * searches first turn the quote word in a marker into a double quote, then locate the marker
 * character-aware. Header and cookie names are cut at the first ":" or "=" and trimmed.
 * merge_cookies strips blanks and splits both cookie texts on ";", putting new items first and
 * adding sent ones whose name is not yet present. It then rejoins them with "; " and removes
 * repeats through remove_duplicate_parts.
 */
#include "collector/web/http_text.h"

#include "collector/text/text_ops.h"
#include "platform/gbk.h"

namespace quill::collector {
namespace {

const std::string& quote_word() {
  // Never destroyed: threads and exit routines may use it during static teardown.
  static const std::string& word = *new std::string(platform::gbk("#引号"));
  return word;
}

std::string with_quotes(std::string_view marker) {
  // Case-sensitive, so only the exact quote word is replaced, every occurrence of it.
  return replace_in_text(marker, quote_word(), "\"", 1, kReplaceAll, true);
}

// The text before / after the first ":" of a line, trimmed; nullopt-like "" without one.
std::string header_part(std::string_view line, bool name) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  return trim_spaces(name ? line.substr(0, colon) : line.substr(colon + 1));
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four output characters per started group of three bytes: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    auto at = [&](std::size_t k) {
      return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u;
    };
    // Bytes past the end read as 0, and the characters they produce are overwritten by "=" below.
    // For the single byte 0x4D the loop yields "TQAA", and rest 1 turns it into "TQ==".
    unsigned b0 = at(i), b1 = at(i + 1), b2 = at(i + 2);
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 3) << 4) + (b1 >> 4)];
    out += kAlphabet[((b1 & 15) << 2) + (b2 >> 6)];
    out += kAlphabet[b2 & 63];
  }
  std::size_t rest = bytes.size() % 3;
  if (rest == 1) out.replace(out.size() - 2, 2, "==");
  if (rest == 2) out.back() = '=';
  return out;
}

std::string get_header_name(std::string_view line) { return header_part(line, true); }

std::string get_header_value(std::string_view line) { return header_part(line, false); }

std::string http_text_before(std::string_view text, std::string_view marker, int start,
                             bool ignore_case) {
  int found = locate_text(text, marker, start < 1 ? 1 : start, ignore_case);
  if (found == -1) return {};
  // Keeps the found-1 bytes before the marker: in "Set-Cookie: a=1", with ": " found at 11, this
  // is "Set-Cookie".
  return take_text_left(text, found - 1);
}

std::string http_text_between(std::string_view text, std::string_view left_marker,
                              std::string_view right_marker, int start, bool ignore_case) {
  std::string left = with_quotes(left_marker);
  std::string right = with_quotes(right_marker);
  int found = locate_text(text, left, start, ignore_case);
  if (found == -1) return {};
  // The right marker is searched only behind the whole left marker. For "x=1;" with "x=" and ";",
  // found is 1, after is 3 and end is 4, giving the one byte "1".
  int after = found + measure_text(left);
  int end = locate_text(text, right, after, ignore_case);
  if (end == -1) return {};
  return take_text_middle(text, after, end - after);
}

std::string merge_cookies(std::string& sent_cookies, std::string& new_cookies) {
  sent_cookies = strip_all_spaces(sent_cookies);
  new_cookies = strip_all_spaces(new_cookies);
  std::vector<std::string> sent = split_text_on(sent_cookies, ";");
  std::vector<std::string> merged = split_text_on(new_cookies, ";");
  for (const auto& item : sent) {
    // merged grows as sent items are added, so of two sent items with the same name only the first
    // is kept.
    if (!find_cookie_by_name(merged, get_cookie_name(item))) merged.push_back(item);
  }
  std::string joined;
  for (const auto& item : merged) {
    if (take_text_right(item, 8) == "=deleted") continue;
    joined += item;
    joined += "; ";
  }
  // Removes the trailing "; ". The split on "; " that follows is clean because blanks were
  // stripped from every item, and both arguments stay stripped on return.
  joined = take_text_left(joined, measure_text(joined) - 2);
  sent_cookies = remove_duplicate_parts(joined, "; ", true);
  return sent_cookies;
}

std::string get_cookie_name(std::string_view item) {
  std::size_t eq = item.find('=');
  return trim_spaces(eq == std::string_view::npos ? item : item.substr(0, eq));
}

bool find_cookie_by_name(const std::vector<std::string>& items, std::string_view name) {
  for (const auto& item : items) {
    if (get_cookie_name(item) == name) return true;
  }
  return false;
}

std::string remove_duplicate_parts(std::string_view text, std::string_view separator,
                                   bool split_by_separator) {
  std::vector<std::string> parts =
      split_by_separator ? split_text_on(text, separator) : split_into_characters(text);
  std::vector<std::string> seen;
  std::string out;
  for (auto& part : parts) {
    // A linear scan of the parts kept so far, so the work grows with the square of the part count.
    if (find_text_in_list(seen, part) != -1) continue;
    out += part;
    out += separator;
    seen.push_back(std::move(part));
  }
  // Removes the separator written after the last part; with no parts the count is negative and ""
  // is returned.
  return take_text_left(out, measure_text(out) - measure_text(separator));
}

std::vector<std::string> split_into_characters(std::string_view text) {
  std::vector<std::string> chars;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    // A lead byte that is the last byte stands alone as one character.
    bool pair = i + 1 < text.size() && (byte >= 0x81 || (byte == '\r' && text[i + 1] == '\n'));
    std::size_t n = pair ? 2 : 1;
    chars.emplace_back(text.substr(i, n));
    i += n;
  }
  return chars;
}

int find_text_in_list(const std::vector<std::string>& items, std::string_view text) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == text) return static_cast<int>(i) + 1;
  }
  return -1;
}

}  // namespace quill::collector
