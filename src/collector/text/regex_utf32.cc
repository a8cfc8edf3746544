/*
 * Compiles and runs regular expressions on UTF-32 text through Boost.Regex over wchar_t. compile
 * rewrites unbracketed dots, applies the classic locale and the chosen flags, and wraps the result
 * in a shared immutable Compiled, so copies of a Utf32Regex share one engine object. find and
 * replace copy the subject into a std::wstring, one wchar_t per UTF-32 character, so that Boost's
 * positions equal UTF-32 positions. Every exception the engine throws becomes nullopt.
 */
#include "collector/text/regex_utf32.h"

#include <locale.h>
#include <wctype.h>

#include <boost/regex.hpp>
#include <iterator>
#include <locale>

namespace quill::collector {
namespace {

// Letter-case folding for every script. The character classes (\s, \d, \w) stay those of the
// classic locale, ASCII only, as the dialect wants; only the folding reaches beyond ASCII.
locale_t unicode_ctype() {
  // Created once on first use; if the locale cannot be made, this is null and fold leaves every
  // non-ASCII character as it is.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

class Utf32Traits : public boost::cpp_regex_traits<wchar_t> {
 public:
  static wchar_t fold(wchar_t c) {
    if (c < 0x80) return (c >= L'A' && c <= L'Z') ? c + (L'a' - L'A') : c;
    locale_t loc = unicode_ctype();
    return loc ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
  }
  wchar_t translate(wchar_t c) const { return c; }
  // With icase, both pattern and subject characters pass through fold, so "Q" and "q" compare
  // equal; without it they pass unchanged.
  wchar_t translate(wchar_t c, bool icase) const { return icase ? fold(c) : c; }
  wchar_t translate_nocase(wchar_t c) const { return fold(c); }
};

using Regex = boost::basic_regex<wchar_t, Utf32Traits>;
using Iterator = std::wstring::const_iterator;

std::wstring widen(std::u32string_view text) { return std::wstring(text.begin(), text.end()); }

// "." outside brackets becomes "[^\n]": the dot matches everything but a line feed (Boost's
// own no-newline mode would also stop at "\r" and other separators).
std::wstring with_plain_dots(std::u32string_view pattern) {
  // Example: "a.[.]\." becomes "a[^\n][.]\.", because only the first dot is outside brackets and
  // unescaped.
  std::wstring out;
  out.reserve(pattern.size() + 8);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    auto c = static_cast<wchar_t>(pattern[i]);
    // An escape is copied as a pair, so "\." stays a literal dot and "\]" inside brackets does not
    // end the class.
    if (c == L'\\' && i + 1 < pattern.size()) {
      out += c;
      out += static_cast<wchar_t>(pattern[++i]);
    } else if (in_class) {
      in_class = c != L']';
      out += c;
    } else if (c == L'[') {
      in_class = true;
      out += c;
      // The engine reads a "]" right after "[" or "[^" as a member, not as the end.
      if (i + 1 < pattern.size() && pattern[i + 1] == U'^')
        out += static_cast<wchar_t>(pattern[++i]);
      // So in "[]a]" the first "]" is copied as a member and the class ends at the second.
      if (i + 1 < pattern.size() && pattern[i + 1] == U']')
        out += static_cast<wchar_t>(pattern[++i]);
    } else if (c == L'.') {
      out += L"[^\\n]";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

struct Utf32Regex::Compiled {
  Regex regex;
};

Utf32Regex::Utf32Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}

std::optional<Utf32Regex> Utf32Regex::compile(std::u32string_view pattern, bool ignore_case,
                                              bool multiline) {
  namespace rc = boost::regex_constants;
  rc::syntax_option_type flags = rc::ECMAScript;
  if (ignore_case) flags |= rc::icase;
  // Without multiline, no_mod_m keeps "^" and "$" at the ends of the subject only.
  if (!multiline) flags |= rc::no_mod_m;
  try {
    auto compiled = std::make_shared<Compiled>();
    // The classic locale keeps \s, \d and \w to ASCII; the locale is set before assign, which
    // compiles the pattern.
    compiled->regex.imbue(std::locale::classic());
    compiled->regex.assign(with_plain_dots(pattern), flags);
    return Utf32Regex(std::move(compiled));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<Utf32Match>> Utf32Regex::find(std::u32string_view subject,
                                                        bool all) const {
  std::wstring text = widen(subject);
  std::vector<Utf32Match> matches;
  try {
    boost::regex_iterator<Iterator, wchar_t, Utf32Traits> it(text.cbegin(), text.cend(),
                                                             compiled_->regex);
    for (decltype(it) end; it != end; ++it) {
      const auto& m = *it;
      Utf32Match match;
      match.whole = {static_cast<std::size_t>(m.position()), static_cast<std::size_t>(m.length())};
      // Boost's sub-match 0 is the whole match, so group g is stored at index g - 1, or as nullopt
      // when it took no part.
      for (std::size_t g = 1; g < m.size(); ++g) {
        if (m[g].matched) {
          match.groups.push_back(Utf32Span{static_cast<std::size_t>(m.position(g)),
                                           static_cast<std::size_t>(m.length(g))});
        } else {
          match.groups.push_back(std::nullopt);
        }
      }
      matches.push_back(std::move(match));
      if (!all) break;
    }
  } catch (const std::exception&) {
    return std::nullopt;  // complexity or memory limit reached
  }
  return matches;
}

std::optional<std::u32string> Utf32Regex::replace(std::u32string_view subject,
                                                  std::u32string_view replacement, bool all) const {
  namespace rc = boost::regex_constants;
  std::wstring text = widen(subject);
  std::wstring format = widen(replacement);
  std::wstring out;
  try {
    boost::regex_replace(std::back_inserter(out), text.cbegin(), text.cend(), compiled_->regex,
                         format, all ? rc::format_default : rc::format_first_only);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Each wchar_t goes back to one UTF-32 character, the reverse of widen.
  return std::u32string(out.begin(), out.end());
}

int Utf32Regex::group_count() const { return static_cast<int>(compiled_->regex.mark_count()); }

}  // namespace quill::collector
