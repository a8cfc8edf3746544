// Fuzzes the text and byte operations with random texts, positions and counts. Besides
// the sanitizers' checks, the fast searches are compared with plain character-stepping
// versions written straight from their rules.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "collector/text/byte_ops.h"
#include "collector/text/numbers.h"
#include "collector/text/text_ops.h"

namespace qc = quill::collector;

namespace {

// Folds only A..Z, so the case-blind reference match leaves every byte from 0x80 up unchanged.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Fails when s would run past the end of t. An empty s matches at any i up to t.size().
bool matches_at(const std::string& t, const std::string& s, size_t i, bool ignore_case) {
  if (i + s.size() > t.size()) return false;
  for (size_t k = 0; k < s.size(); ++k) {
    char a = t[i + k], b = s[k];
    if (ignore_case ? fold(a) != fold(b) : a != b) return false;
  }
  return true;
}

// A byte of 0x80 or more counts as the lead of a two-byte character, so the reference searches
// never begin a match on a trail byte. For example, in "\xB0a" the step from 0 goes to 2.
size_t step(const std::string& t, size_t i) {
  return static_cast<unsigned char>(t[i]) >= 0x80 ? 2 : 1;
}

// Positions are 1-based. A start of 1 or less means the first byte, and a start past the end gives
// -1. For example, t "ab,b", s "b", start 3 begins at index 2 and returns 4.
int naive_locate(const std::string& t, const std::string& s, int start, bool ic) {
  size_t i = start <= 1 ? 0 : static_cast<size_t>(start) - 1;
  if (i >= t.size()) return -1;
  if (s.empty()) return 1;
  for (; i + s.size() <= t.size(); i += step(t, i)) {
    if (matches_at(t, s, i, ic)) return static_cast<int>(i) + 1;
  }
  return -1;
}

// Only the first before - 1 bytes are searched, and a match must lie wholly inside them. For
// example, t "abab", s "b", before 4 searches "aba" and returns 2.
int naive_locate_last(const std::string& t, const std::string& s, int before, bool ic) {
  if (before <= 1) return -1;
  size_t limit = std::min(t.size(), static_cast<size_t>(before) - 1);
  if (limit == 0) return -1;
  if (s.empty()) return 1;
  std::string part = t.substr(0, limit);
  int last = -1;
  for (size_t i = 0; i + s.size() <= part.size(); i += step(part, i)) {
    if (matches_at(part, s, i, ic)) last = static_cast<int>(i) + 1;
  }
  return last;
}

// Bytes before start are copied unchanged. Matches are replaced left to right without overlap. A
// negative count means no limit, and cs true means case-sensitive, hence !cs.
std::string naive_replace(const std::string& t, const std::string& s, const std::string& r,
                          int start, int count, bool cs) {
  size_t i = start <= 1 ? 0 : static_cast<size_t>(start) - 1;
  if (t.empty() || s.empty() || i >= t.size() || count == 0) return t;
  std::string out = t.substr(0, i);
  while (i < t.size()) {
    if (count != 0 && i + s.size() <= t.size() && matches_at(t, s, i, !cs)) {
      out += r;
      i += s.size();
      if (count > 0) --count;
      continue;
    }
    // The min keeps a lead byte in the last place from copying past the end.
    size_t w = std::min(step(t, i), t.size() - i);
    out.append(t, i, w);
    i += w;
  }
  return out;
}

// An empty text gives no pieces. A leading separator gives an empty first piece, and a trailing
// one adds no empty last piece: "a,,b" gives "a", "", "b", while "a," gives only "a".
std::vector<std::string> naive_split(const std::string& t, const std::string& sep) {
  std::vector<std::string> out;
  if (t.empty()) return out;
  if (sep.empty()) return {t};
  size_t piece = 0, i = 0;
  while (i + sep.size() <= t.size()) {
    if (matches_at(t, sep, i, false)) {
      out.push_back(t.substr(piece, i - piece));
      i += sep.size();
      piece = i;
    } else {
      i += step(t, i);
    }
  }
  if (piece < t.size()) out.push_back(t.substr(piece));
  return out;
}

// Aborts, so the fuzzer records the input as a crash even where assertions are compiled out.
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Small alphabets make matches, lead bytes and full-width forms frequent.
  auto text = [&in](size_t max) {
    static const char kBytes[] = {'a',    'A',    'b',    ',', ' ', '\0',   '\xA1', '\xA3',
                                  '\xB0', '\xD6', '\xD0', '1', '-', '\x81', '\x41', '\xFF'};
    std::string s;
    size_t n = in.ConsumeIntegralInRange<size_t>(0, max);
    // The loop stops when the input runs dry, so a text can be shorter than n.
    for (size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
      // Half the bytes come from the sixteen-entry table (index 0..15), and half are arbitrary.
      s.push_back(in.ConsumeBool() ? kBytes[in.ConsumeIntegralInRange<size_t>(0, 15)]
                                   : static_cast<char>(in.ConsumeIntegral<uint8_t>()));
    }
    return s;
  };
  auto position = [&in]() {
    // Half the positions lie near the text lengths, so the edges get hit. The other half can be
    // any int, extremes included.
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-3, 40) : in.ConsumeIntegral<int>();
  };

  const std::string t = text(64), s = text(4), r = text(6);
  const int a = position(), b = position();
  const bool flag = in.ConsumeBool();

  check(qc::locate_text(t, s, a, flag) == naive_locate(t, s, a, flag));
  check(qc::locate_text_last(t, s, a, flag) == naive_locate_last(t, s, a, flag));
  check(qc::replace_in_text(t, s, r, a, b, flag) == naive_replace(t, s, r, a, b, flag));
  check(qc::split_text_on(t, s) == naive_split(t, s));
  auto limited = qc::split_text_on(t, s, b);
  // A limit of zero or less must give no pieces at all.
  check(limited.size() <= static_cast<size_t>(std::max(b, 0)));

  check(qc::take_text_left(t, a).size() <= t.size());
  check(qc::take_text_right(t, a).size() <= t.size());
  check(qc::take_text_middle(t, a, b).size() <= t.size());
  check(qc::trim_spaces(t).size() <= t.size());
  check(qc::strip_all_spaces(t).size() <= t.size());
  check(qc::lowercase_ascii(t).size() == t.size());
  (void)qc::read_char_code(t, a);
  (void)qc::make_spaces(in.ConsumeIntegralInRange<int>(-5, 100));
  (void)qc::make_char(a);

  (void)qc::convert_to_int(t);
  (void)qc::convert_to_text(t);
  (void)qc::draw_random_int(a, b);

  int found = qc::locate_bytes(t, s, a);
  // This byte search has no character stepping, so any hit only needs the bytes of s to stand at
  // that 1-based position.
  check(found == -1 || (found >= 1 && t.compare(static_cast<size_t>(found) - 1, s.size(), s) == 0));
  (void)qc::split_bytes_on(t, s, in.ConsumeBool() ? std::optional<int>(b) : std::nullopt);
  check(qc::slice_bytes(t, a, b).size() <= t.size());
  check(qc::take_bytes_left(t, a).size() <= t.size());
  check(qc::take_bytes_right(t, b).size() <= t.size());
  int pos = a;
  int type = in.ConsumeIntegralInRange<int>(1, 10);
  (void)qc::read_value_from_bytes(t, type, in.ConsumeBool() ? &pos : nullptr);
  // With nullptr the position stays a. Otherwise it may become -1 or a 1-based position inside t.
  check(pos == a || pos == -1 || (pos >= 1 && static_cast<size_t>(pos) <= t.size()));
  return 0;
}
