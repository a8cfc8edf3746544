#include "collector/link_harvesting_support.h"

#include <boost/regex.hpp>

#include "platform/gbk.h"
#include "platform/thread_stop.h"

namespace quill::collector::support {

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool matches_at(std::string_view text, std::size_t at, std::string_view sought, bool ignore_case) {
  for (std::size_t k = 0; k < sought.size(); ++k) {
    const char a = text[at + k];
    const char b = sought[k];
    if (ignore_case ? fold(a) != fold(b) : a != b) return false;
  }
  return true;
}

std::size_t step(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) >= 0x80 ? 2 : 1;
}

}  // namespace

std::size_t locate(std::string_view text, std::string_view sought, std::size_t from,
                   bool ignore_case) {
  if (from >= text.size()) return kNotFound;
  if (sought.empty()) return from;
  for (std::size_t at = from; text.size() - at >= sought.size(); at += step(text, at)) {
    if (matches_at(text, at, sought, ignore_case)) return at;
    if (text.size() - at < 2) break;
  }
  return kNotFound;
}

std::size_t locate_last(std::string_view text, std::string_view sought, std::size_t end,
                        bool ignore_case) {
  if (end > text.size()) end = text.size();
  if (end == 0) return kNotFound;
  if (sought.empty()) return 0;
  std::size_t last = kNotFound;
  for (std::size_t at = 0; at < end && end - at >= sought.size(); at += step(text, at)) {
    if (matches_at(text, at, sought, ignore_case)) last = at;
  }
  return last;
}

std::string replace_all(std::string_view text, std::string_view sought,
                        std::string_view replacement, bool case_sensitive, int start, int count) {
  const std::size_t first = start <= 1 ? 0 : static_cast<std::size_t>(start - 1);
  if (text.empty() || sought.empty() || first >= text.size() || count == 0)
    return std::string(text);
  std::string out(text.substr(0, first));
  std::size_t at = first;
  int done = 0;
  while (at < text.size()) {
    if ((count < 0 || done < count) && text.size() - at >= sought.size() &&
        matches_at(text, at, sought, !case_sensitive)) {
      out.append(replacement);
      at += sought.size();
      ++done;
      continue;
    }
    const std::size_t n = std::min(step(text, at), text.size() - at);
    out.append(text.substr(at, n));
    at += n;
  }
  return out;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t at = locate(text, "\r\n", from);
    if (at == kNotFound) {
      pieces.emplace_back(text.substr(from));
      break;
    }
    pieces.emplace_back(text.substr(from, at - from));
    from = at + 2;
  }
  return pieces;
}

std::string lowercase_ascii(std::string_view text) {
  std::string out(text);
  for (std::size_t at = 0; at < out.size(); at += step(out, at)) out[at] = fold(out[at]);
  return out;
}

void wait_with_events(int ms) { platform::sleep_unless_stopped(ms); }

std::vector<std::string> find_href_values(std::string_view page) {
  static const boost::regex kHref(R"(href=(.*?)(?:\s.*?)?>)", boost::regex::icase);
  std::vector<std::string> values;
  const auto flags = boost::match_default | boost::match_not_dot_newline;
  for (boost::cregex_iterator it(page.data(), page.data() + page.size(), kHref, flags), end;
       it != end; ++it) {
    values.push_back((*it)[1].str());
  }
  return values;
}

std::string decode_utf8(std::string_view bytes) { return platform::utf8_to_gbk(bytes); }

void set_extra_ca_file(const std::string&) {}

std::string http_get(const std::string&, int) { return {}; }

}  // namespace quill::collector::support
