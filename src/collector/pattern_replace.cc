#include "collector/pattern_replace.h"

#include <boost/regex.hpp>
#include <cctype>
#include <cstring>
#include <exception>
#include <list>
#include <optional>
#include <utility>
#include <vector>

#include "collector/text/regex_matcher.h"

namespace quill::collector {
namespace {

constexpr auto kSyntax = boost::regex::perl | boost::regex::icase | boost::regex::mod_s;

struct Compiled {
  boost::regex regex;
  // Set when the pattern is literals joined by ".*?" (as most markup patterns are): such a
  // pattern is matched directly, with the same result as the engine and in linear time.
  std::vector<std::string> chain;
  // Literal bytes every match begins with (ASCII case ignored), or empty. Lets the search
  // skip to candidates with memchr instead of trying the pattern at every byte.
  std::string prefix;
};

bool is_ascii_letter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

std::string literal_prefix(std::string_view pattern) {
  if (pattern.find('|') != std::string_view::npos) return {};
  static constexpr std::string_view kMeta = "\\^$.[]()*+?{}|";
  std::string prefix;
  size_t i = 0;
  while (i < pattern.size() && kMeta.find(pattern[i]) == std::string_view::npos) {
    prefix.push_back(pattern[i++]);
  }
  // A quantifier after the prefix applies to its last character.
  if (i < pattern.size() && std::string_view("*+?{").find(pattern[i]) != std::string_view::npos &&
      !prefix.empty()) {
    prefix.pop_back();
  }
  // The memchr scan looks for one exact first byte.
  if (!prefix.empty() && is_ascii_letter(prefix[0])) return {};
  return prefix;
}

// "<script.*?>.*?<\\/script>" gives {"<script", ">", "</script>"}; empty when the pattern is
// anything else. Escaped punctuation counts as a literal.
std::vector<std::string> literal_chain(std::string_view pattern) {
  static constexpr std::string_view kMeta = "\\^$.[]()*+?{}|";
  std::vector<std::string> chain(1);
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern.substr(i, 3) == ".*?") {
      if (chain.back().empty()) return {};
      chain.emplace_back();
      i += 3;
    } else if (pattern[i] == '\\' && i + 1 < pattern.size() &&
               std::ispunct(static_cast<unsigned char>(pattern[i + 1]))) {
      chain.back().push_back(pattern[i + 1]);
      i += 2;
    } else if (kMeta.find(pattern[i]) == std::string_view::npos) {
      chain.back().push_back(pattern[i++]);
    } else {
      return {};
    }
  }
  if (chain.back().empty()) return {};
  return chain;
}

// A small per-thread cache: the extraction passes the same eleven patterns for every page.
// Holds failures too (nullopt), so a bad pattern is not recompiled each time.
const std::optional<Compiled>& compiled(std::string_view pattern) {
  constexpr size_t kCacheSize = 32;
  thread_local std::list<std::pair<std::string, std::optional<Compiled>>> cache;
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->first == pattern) {
      if (it != cache.begin()) cache.splice(cache.begin(), cache, it);
      return cache.front().second;
    }
  }
  std::optional<Compiled> entry;
  try {
    entry.emplace(Compiled{boost::regex(pattern.begin(), pattern.end(), kSyntax),
                           literal_chain(pattern), literal_prefix(pattern)});
  } catch (const std::exception&) {
    entry.reset();
  }
  cache.emplace_front(std::string(pattern), std::move(entry));
  if (cache.size() > kCacheSize) cache.pop_back();
  return cache.front().second;
}

bool prefix_at(const char* at, const char* end, const std::string& prefix) {
  if (static_cast<size_t>(end - at) < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k) {
    char a = at[k];
    char b = prefix[k];
    if (a == b) continue;
    if (!is_ascii_letter(a) || (a | 0x20) != (b | 0x20)) return false;
  }
  return true;
}

// First occurrence of `literal` (ASCII case ignored) in [from, end), or null.
const char* find_folded(const char* from, const char* end, const std::string& literal) {
  const char first = literal[0];
  const bool letter = is_ascii_letter(first);
  while (from < end) {
    const char* hit;
    if (letter) {
      hit = from;
      while (hit < end && (*hit | 0x20) != (first | 0x20)) ++hit;
      if (hit == end) return nullptr;
    } else {
      hit = static_cast<const char*>(std::memchr(from, first, end - from));
      if (!hit) return nullptr;
    }
    if (prefix_at(hit, end, literal)) return hit;
    from = hit + 1;
  }
  return nullptr;
}

// Leftmost match of a literal chain: the first piece, then each further piece at its first
// occurrence after the one before. When a piece has no occurrence there, no later start can
// match either.
bool next_chain_match(const std::vector<std::string>& chain, const char* from, const char* end,
                      const char** match_begin, const char** match_end) {
  const char* begin = find_folded(from, end, chain[0]);
  if (!begin) return false;
  const char* at = begin + chain[0].size();
  for (size_t k = 1; k < chain.size(); ++k) {
    const char* hit = find_folded(at, end, chain[k]);
    if (!hit) return false;
    at = hit + chain[k].size();
  }
  *match_begin = begin;
  *match_end = at;
  return true;
}

// The next match at or after `from`: leftmost, as an unanchored search would find it.
bool next_match(const Compiled& c, const char* base, const char* from, const char* end,
                boost::cmatch& match) {
  const auto prev = from == base ? boost::match_default : boost::match_prev_avail;
  if (c.prefix.empty()) return boost::regex_search(from, end, match, c.regex, prev);
  while (from < end) {
    const auto* hit = static_cast<const char*>(std::memchr(from, c.prefix[0], end - from));
    if (!hit) return false;
    if (prefix_at(hit, end, c.prefix) &&
        boost::regex_search(hit, end, match, c.regex,
                            boost::match_continuous |
                                (hit == base ? boost::match_default : boost::match_prev_avail))) {
      return true;
    }
    from = hit + 1;
  }
  return false;
}

}  // namespace

std::string replace_by_regex(std::string_view text, std::string_view pattern,
                             std::string_view replacement) {
  const std::optional<Compiled>& c = compiled(pattern);
  if (!c) return {};
  const bool literal = replacement.find_first_of("$\\(?:)") == std::string_view::npos;
  const std::string format(replacement);
  std::string out;
  out.reserve(text.size());
  const char* base = text.data();
  const char* end = base + text.size();
  const char* copied = base;
  if (!c->chain.empty() && literal) {
    const char* match_begin;
    const char* match_end;
    while (next_chain_match(c->chain, copied, end, &match_begin, &match_end)) {
      out.append(copied, match_begin);
      out.append(format);
      copied = match_end;
    }
    out.append(copied, end);
    return out;
  }
  try {
    boost::cmatch match;
    while (copied <= end && next_match(*c, base, copied, end, match)) {
      out.append(copied, match[0].first);
      if (literal) {
        out.append(format);
      } else {
        match.format(std::back_inserter(out), format, boost::format_all);
      }
      if (match[0].second == match[0].first) {
        // An empty match: keep the next byte and search on behind it.
        if (match[0].second == end) {
          copied = end;
          break;
        }
        out.push_back(*match[0].second);
        copied = match[0].second + 1;
      } else {
        copied = match[0].second;
      }
    }
  } catch (const std::exception&) {
    // The engine gave up (complexity, backtracking store or memory) on a hostile page: this
    // replacement is skipped as a whole rather than losing the text.
    return std::string(text);
  }
  out.append(copied, end);
  return out;
}

std::string find_first_regex_match(std::string_view subject, std::string_view pattern,
                                   bool case_sensitive) {
  return first_regex_match(subject, pattern, case_sensitive);
}

}  // namespace quill::collector
