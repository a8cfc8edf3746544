#include "platform/gbk.h"

#include <iconv.h>

#include <array>
#include <bit>
#include <cstdint>

namespace quill::platform {
namespace {

// Double-byte codes: lead 0x81..0xFE, trail 0x40..0xFE (0x7F is no trail byte, but keeping its
// slot makes the index plain arithmetic).
constexpr int kLeadFirst = 0x81;
constexpr int kLeadLast = 0xFE;
constexpr int kTrailFirst = 0x40;
constexpr int kTrailLast = 0xFE;
constexpr int kTrailSlots = kTrailLast - kTrailFirst + 1;
constexpr char32_t kNone = 0;

// Code page 936 in both directions over the Basic Multilingual Plane, which holds every
// character it has.
struct Cp936Tables {
  std::array<char16_t, (kLeadLast - kLeadFirst + 1) * kTrailSlots> from_pair{};
  char16_t from_0x80 = 0;
  // Per code point: lead << 8 | trail, a single byte 0x80..0xFF as itself, or 0 for none.
  std::array<uint16_t, 0x10000> to_gbk{};
};

bool is_lead(unsigned char b) { return b >= kLeadFirst && b <= kLeadLast; }
bool is_trail(unsigned char b) { return b >= kTrailFirst && b <= kTrailLast && b != 0x7F; }
int pair_index(unsigned char lead, unsigned char trail) {
  return (lead - kLeadFirst) * kTrailSlots + (trail - kTrailFirst);
}

// The one character of `bytes` in glibc's GBK table, or kNone.
char32_t glibc_gbk_char(iconv_t cd, std::string_view bytes) {
  char32_t out = kNone;
  char* src = const_cast<char*>(bytes.data());
  size_t src_left = bytes.size();
  char* dst = reinterpret_cast<char*>(&out);
  size_t dst_left = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  if (rc == static_cast<size_t>(-1) || src_left != 0 || dst_left != 0) return kNone;
  return out;
}

// The user-defined areas, which code page 936 maps in order onto the Private Use Area from
// U+E000: rows AA..AF (trail A1..FE), then rows F8..FE (trail A1..FE), then rows A1..A7 (trail
// 40..A0 without 7F). glibc's GBK leaves all three out.
void add_user_defined_areas(Cp936Tables& t) {
  char16_t next = 0xE000;
  auto add = [&](int lead_first, int lead_last, int trail_first, int trail_last) {
    for (int lead = lead_first; lead <= lead_last; ++lead) {
      for (int trail = trail_first; trail <= trail_last; ++trail) {
        if (trail == 0x7F) continue;
        t.from_pair[pair_index(lead, trail)] = next;
        t.to_gbk[next] = static_cast<uint16_t>(lead << 8 | trail);
        ++next;
      }
    }
  };
  add(0xAA, 0xAF, 0xA1, 0xFE);
  add(0xF8, 0xFE, 0xA1, 0xFE);
  add(0xA1, 0xA7, 0x40, 0xA0);
}

// glibc's GBK table is code page 936's without the user-defined areas: its characters are
// taken from it once, the areas added.
const Cp936Tables* build_tables() {
  auto* t = new Cp936Tables;
  const char* utf32 = std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";
  iconv_t cd = iconv_open(utf32, "GBK");
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    const char euro_byte = '\x80';
    const char32_t c = glibc_gbk_char(cd, std::string_view(&euro_byte, 1));
    if (c != kNone && c < 0x10000) {
      t->from_0x80 = static_cast<char16_t>(c);
      t->to_gbk[c] = 0x80;
    }
    for (int lead = kLeadFirst; lead <= kLeadLast; ++lead) {
      for (int trail = kTrailFirst; trail <= kTrailLast; ++trail) {
        if (!is_trail(static_cast<unsigned char>(trail))) continue;
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const char32_t ch = glibc_gbk_char(cd, std::string_view(pair, 2));
        if (ch == kNone || ch >= 0x10000) continue;
        t->from_pair[pair_index(lead, trail)] = static_cast<char16_t>(ch);
        t->to_gbk[ch] = static_cast<uint16_t>(lead << 8 | trail);
      }
    }
    iconv_close(cd);
  }
  add_user_defined_areas(*t);
  return t;
}

// Built on first use and never destroyed: threads may convert until the process ends.
const Cp936Tables& tables() {
  static const Cp936Tables* const t = build_tables();
  return *t;
}

// Calls emit(char32_t) for each character of a GBK text. A byte that starts no character
// (an undefined pair's lead, a lone or cut-off lead, 0xFF) becomes one '?', and the reading
// goes on at the next byte, so every character and every such byte is one code point.
template <typename Emit>
void decode_gbk(std::string_view in, Emit emit) {
  const Cp936Tables& t = tables();
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      emit(static_cast<char32_t>(b));
      ++i;
      continue;
    }
    char16_t c = kNone;
    size_t used = 1;
    if (is_lead(b)) {
      if (i + 1 < n && is_trail(p[i + 1])) {
        c = t.from_pair[pair_index(b, p[i + 1])];
        used = 2;
      }
    } else if (b == 0x80) {
      c = t.from_0x80;
    }
    if (c == kNone) {
      emit(U'?');
      ++i;
    } else {
      emit(static_cast<char32_t>(c));
      i += used;
    }
  }
}

// Writes the GBK bytes of `c` at `out` (room for two) and returns the end; '?' when code page
// 936 has no such character.
char* put_gbk(const Cp936Tables& t, char32_t c, char* out) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
    return out;
  }
  const uint16_t code = c < 0x10000 ? t.to_gbk[c] : 0;
  if (code == 0) {
    *out++ = '?';
  } else if (code < 0x100) {
    *out++ = static_cast<char>(code);
  } else {
    *out++ = static_cast<char>(code >> 8);
    *out++ = static_cast<char>(code & 0xFF);
  }
  return out;
}

// The code point of a well-formed UTF-8 sequence of `len` bytes.
char32_t utf8_code_point(std::string_view s, int len) {
  auto b = [&](int i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
      return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default:
      return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Everything code page 936 decodes to lies in the Basic Multilingual Plane.
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

int utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  int len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < static_cast<size_t>(len)) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (int i = 2; i < len; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return len;
}

std::string gbk(std::string_view utf8) { return utf8_to_gbk(utf8); }

std::string utf8_to_gbk(std::string_view utf8) {
  const Cp936Tables& t = tables();
  // No character takes more bytes in GBK than in UTF-8.
  std::string out(utf8.size(), '\0');
  char* at = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      *at++ = static_cast<char>(p[i++]);
      continue;
    }
    const int len = utf8_sequence_length(utf8.substr(i, 4));
    if (len == 0) {
      *at++ = '?';  // not UTF-8: one '?' per byte
      ++i;
      continue;
    }
    at = put_gbk(t, utf8_code_point(utf8.substr(i), len), at);
    i += static_cast<size_t>(len);
  }
  out.resize(static_cast<size_t>(at - out.data()));
  return out;
}

std::string gbk_to_utf8(std::string_view gbk_text) {
  std::string out;
  out.reserve(gbk_text.size() * 3 / 2);
  decode_gbk(gbk_text, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::u32string gbk_to_utf32(std::string_view gbk_text) {
  std::u32string out(gbk_text.size(), U'\0');
  char32_t* at = out.data();
  decode_gbk(gbk_text, [&](char32_t c) { *at++ = c; });
  out.resize(static_cast<size_t>(at - out.data()));
  return out;
}

std::string utf32_to_gbk(std::u32string_view text) {
  const Cp936Tables& t = tables();
  std::string out(text.size() * 2, '\0');
  char* at = out.data();
  for (char32_t c : text) at = put_gbk(t, c, at);
  out.resize(static_cast<size_t>(at - out.data()));
  return out;
}

}  // namespace quill::platform
