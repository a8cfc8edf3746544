#include "collector/web/page_text.h"

#include "collector/text/numbers.h"
#include "collector/text/text_ops.h"
#include "collector/web/http_request.h"
#include "collector/web/http_text.h"
#include "platform/gbk.h"

namespace quill::collector {
namespace {

// The bytes of a malformed UTF-8 sequence that one "?" stands for: the lead byte and the
// continuation bytes that still fitted it (the "maximal subpart"), at least one byte.
std::size_t malformed_length(std::string_view rest) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(rest[k]); };
  unsigned char lead = byte(0);
  std::size_t expected;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the byte after the lead
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  while (k < expected && k < rest.size() && byte(k) >= lo && byte(k) <= hi) {
    ++k;
    lo = 0x80;
    hi = 0xBF;
  }
  return k;
}

}  // namespace

std::string fetch_page_text(std::string_view page_url, int timeout_seconds) {
  std::string page = convert_to_text(send_http_request(page_url, timeout_seconds));
  if (page.empty()) return page;
  std::string charset = take_text_between(page, "charset=", ">", 1, true);
  if (!charset.empty() && locate_text(charset, "gb", 1, true) == -1) {
    page = decode_utf8_bytes(page);
  }
  return page;
}

std::string decode_utf8_bytes(std::string_view utf8_bytes) {
  if (utf8_bytes.starts_with("\xEF\xBB\xBF")) utf8_bytes.remove_prefix(3);
  // A decoded text ends at its first zero character, which is a zero byte in UTF-8 too.
  utf8_bytes = utf8_bytes.substr(0, utf8_bytes.find('\0'));
  std::string text;
  std::size_t run = 0;  // start of the well-formed stretch not yet converted
  for (std::size_t i = 0; i < utf8_bytes.size();) {
    if (static_cast<unsigned char>(utf8_bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::string_view rest = utf8_bytes.substr(i);
    if (int n = platform::utf8_sequence_length(rest); n > 0) {
      i += static_cast<std::size_t>(n);
      continue;
    }
    text += platform::utf8_to_gbk(utf8_bytes.substr(run, i - run));
    text += '?';
    i += malformed_length(rest);
    run = i;
  }
  text += platform::utf8_to_gbk(utf8_bytes.substr(run));
  return text;
}

std::string take_text_between(std::string_view text, std::string_view left_marker,
                              std::string_view right_marker, int start, bool ignore_case) {
  return http_text_between(text, left_marker, right_marker, start, ignore_case);
}

}  // namespace quill::collector
