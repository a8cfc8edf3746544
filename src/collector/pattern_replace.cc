#include "collector/pattern_replace.h"

#include <boost/regex.hpp>
#include <exception>
#include <list>
#include <optional>
#include <utility>

#include "platform/gbk.h"

namespace quill::collector {
namespace {

constexpr auto kSyntax = boost::regex::perl | boost::regex::icase | boost::regex::mod_s;

// A small per-thread cache: the extraction passes the same eleven patterns for every page.
// Holds failures too (nullopt), so a bad pattern is not recompiled each time.
const std::optional<boost::regex>& compiled(std::string_view pattern) {
  constexpr size_t kCacheSize = 32;
  thread_local std::list<std::pair<std::string, std::optional<boost::regex>>> cache;
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->first == pattern) {
      if (it != cache.begin()) cache.splice(cache.begin(), cache, it);
      return cache.front().second;
    }
  }
  std::optional<boost::regex> regex;
  try {
    regex.emplace(pattern.begin(), pattern.end(), kSyntax);
  } catch (const std::exception&) {
    regex.reset();
  }
  cache.emplace_front(std::string(pattern), std::move(regex));
  if (cache.size() > kCacheSize) cache.pop_back();
  return cache.front().second;
}

}  // namespace

std::string replace_by_regex(std::string_view text, std::string_view pattern,
                             std::string_view replacement) {
  const std::optional<boost::regex>& regex = compiled(pattern);
  if (!regex) return {};
  std::string out;
  out.reserve(text.size());
  try {
    boost::regex_replace(std::back_inserter(out), text.begin(), text.end(), *regex,
                         std::string(replacement), boost::match_default | boost::format_all);
  } catch (const std::exception&) {
    // Complexity or memory limits reached on a hostile page: treated like a bad pattern.
    return {};
  }
  return out;
}

std::string find_first_regex_match(std::string_view subject, std::string_view pattern,
                                   bool case_sensitive) {
  static_assert(sizeof(wchar_t) == sizeof(char32_t));
  try {
    const std::u32string pattern32 = platform::gbk_to_utf32(pattern);
    const std::u32string subject32 = platform::gbk_to_utf32(subject);
    auto flags = boost::wregex::perl | boost::wregex::no_mod_s;
    if (!case_sensitive) flags |= boost::wregex::icase;
    const boost::wregex regex(reinterpret_cast<const wchar_t*>(pattern32.data()),
                              reinterpret_cast<const wchar_t*>(pattern32.data() + pattern32.size()),
                              flags);
    const auto* begin = reinterpret_cast<const wchar_t*>(subject32.data());
    boost::wcmatch match;
    if (!boost::regex_search(begin, begin + subject32.size(), match, regex,
                             boost::match_default | boost::match_not_dot_newline)) {
      return {};
    }
    const std::u32string found(subject32, match[0].first - begin, match[0].second - match[0].first);
    return platform::utf32_to_gbk(found);
  } catch (const std::exception&) {
    return {};
  }
}

std::string replace_regex_on_characters(std::string_view subject, std::string_view pattern,
                                        std::string_view replacement) {
  try {
    const std::u32string pattern32 = platform::gbk_to_utf32(pattern);
    const std::u32string subject32 = platform::gbk_to_utf32(subject);
    const std::u32string replacement32 = platform::gbk_to_utf32(replacement);
    const boost::wregex regex(reinterpret_cast<const wchar_t*>(pattern32.data()),
                              reinterpret_cast<const wchar_t*>(pattern32.data() + pattern32.size()),
                              boost::wregex::perl | boost::wregex::icase | boost::wregex::no_mod_s);
    std::wstring out;
    const auto* begin = reinterpret_cast<const wchar_t*>(subject32.data());
    boost::regex_replace(std::back_inserter(out), begin, begin + subject32.size(), regex,
                         std::wstring(replacement32.begin(), replacement32.end()),
                         boost::match_default | boost::match_not_dot_newline |
                             boost::regex_constants::format_literal);
    return platform::utf32_to_gbk(std::u32string(out.begin(), out.end()));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace quill::collector
