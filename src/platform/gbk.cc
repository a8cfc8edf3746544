#include "platform/gbk.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace quill::platform {
namespace {

constexpr const char* kUtf32Native =
    std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";

// One iconv descriptor per direction and thread: iconv_t holds shift state and is not
// safe to share.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `in` and appends to `out`. On a unit it cannot convert it appends
  // `replacement` and asks `skip` how many input bytes to pass over.
  template <typename Skip>
  void run(std::string_view in, std::string& out, std::string_view replacement, Skip skip) {
    if (!ok() || in.empty()) return;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    size_t used = out.size();
    out.resize(used + in.size() * 4 + 16);
    while (src_left > 0) {
      char* dst = out.data() + used;
      size_t dst_left = out.size() - used;
      size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
      used = out.size() - dst_left;
      if (rc != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      // EILSEQ or EINVAL (a sequence cut off at the end): one replacement, then go on.
      size_t n = skip(std::string_view(src, src_left));
      if (n == 0 || n > src_left) n = src_left < 1 ? 0 : (errno == EINVAL ? src_left : 1);
      if (out.size() - used < replacement.size()) out.resize(out.size() * 2 + replacement.size());
      std::memcpy(out.data() + used, replacement.data(), replacement.size());
      used += replacement.size();
      src += n;
      src_left -= n;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state (none for these encodings, but harmless).
    out.resize(used);
  }

 private:
  iconv_t cd_;
};

Converter& converter(const char* to, const char* from) {
  // Four directions are used; a tiny per-thread table keeps them apart.
  struct Slot {
    const char* to;
    const char* from;
    Converter* conv;
  };
  thread_local Slot slots[6] = {};
  thread_local struct Cleanup {
    Slot* s;
    ~Cleanup() {
      for (int i = 0; i < 6; ++i) delete s[i].conv;
    }
  } cleanup{slots};
  for (auto& slot : slots) {
    if (slot.conv && slot.to == to && slot.from == from) return *slot.conv;
  }
  for (auto& slot : slots) {
    if (!slot.conv) {
      slot = {to, from, new Converter(to, from)};
      return *slot.conv;
    }
  }
  // Unreachable with the fixed set of directions above.
  static thread_local Converter fallback("GBK", "UTF-8");
  return fallback;
}

size_t skip_one_byte(std::string_view) { return 1; }

size_t skip_utf8_char(std::string_view rest) {
  int n = utf8_sequence_length(rest);
  return n > 0 ? static_cast<size_t>(n) : 1;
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
  std::string out;
  converter("GBK", "UTF-8").run(utf8, out, "?", skip_utf8_char);
  return out;
}

std::string gbk_to_utf8(std::string_view gbk_text) {
  std::string out;
  converter("UTF-8", "GBK").run(gbk_text, out, "?", skip_one_byte);
  return out;
}

std::u32string gbk_to_utf32(std::string_view gbk_text) {
  std::string bytes;
  static constexpr char32_t kQuestion = U'?';
  converter(kUtf32Native, "GBK")
      .run(gbk_text, bytes,
           std::string_view(reinterpret_cast<const char*>(&kQuestion), sizeof kQuestion),
           skip_one_byte);
  std::u32string out(bytes.size() / sizeof(char32_t), U'\0');
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(char32_t));
  return out;
}

std::string utf32_to_gbk(std::u32string_view text) {
  std::string out;
  std::string_view raw(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char32_t));
  converter("GBK", kUtf32Native).run(raw, out, "?", [](std::string_view rest) {
    return rest.size() >= sizeof(char32_t) ? sizeof(char32_t) : rest.size();
  });
  return out;
}

}  // namespace quill::platform
