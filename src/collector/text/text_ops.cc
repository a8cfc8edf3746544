#include "collector/text/text_ops.h"

#include <algorithm>

namespace quill::collector {
namespace {

constexpr size_t npos = std::string_view::npos;

inline bool is_lead(unsigned char c) { return c >= 0x80; }

// Bytes in the character that starts at `i` (1 or 2; may reach past the end).
inline size_t char_width(std::string_view s, size_t i) {
  return is_lead(static_cast<unsigned char>(s[i])) ? 2 : 1;
}

inline char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string fold_all(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = fold(c);
  return out;
}

// Finds character-aligned occurrences of a sought text in `hay`, where characters are
// counted from `origin`. Candidates come from a plain byte search. Whether a candidate
// begins a character needs no walk from the origin: a byte below 0x80 always ends a
// character (it is never a lead byte), so a run of k bytes of 0x80 or above that follows
// one, or follows a known character start, is k/2 whole characters, and the candidate at
// its end begins a character exactly when k is even. The run is scanned back only to the
// last known character start, so the whole search stays linear in the text.
class AlignedFinder {
 public:
  AlignedFinder(std::string_view hay, std::string_view sought, size_t origin)
      : hay_(hay), sought_(sought), boundary_(origin), from_(origin) {}

  // The next aligned occurrence at or after the search point, or npos.
  size_t next() {
    while (from_ < hay_.size()) {
      size_t c = hay_.find(sought_, from_);
      if (c == npos) return npos;
      size_t run_start = c;
      while (run_start > boundary_ && is_lead(static_cast<unsigned char>(hay_[run_start - 1]))) {
        --run_start;
      }
      if ((c - run_start) % 2 == 0) {
        boundary_ = c;
        return c;
      }
      boundary_ = from_ = c + 1;  // c is a trail byte; the byte after it starts a character
    }
    return npos;
  }

  // Continues the search at `pos`, which is taken as a character start.
  void resume_at(size_t pos) { boundary_ = from_ = pos; }
  // Continues the search at the character after the one at `pos`.
  void skip_char_at(size_t pos) {
    boundary_ = pos + char_width(hay_, pos);
    from_ = boundary_;
  }

 private:
  std::string_view hay_;
  std::string_view sought_;
  size_t boundary_;
  size_t from_;
};

}  // namespace

int measure_text(std::string_view text) { return static_cast<int>(text.size()); }

int locate_text(std::string_view text, std::string_view sought, int start, bool ignore_case) {
  const size_t n = text.size();
  size_t origin = start <= 1 ? 0 : static_cast<size_t>(start) - 1;
  if (origin >= n) return -1;
  if (sought.empty()) return 1;
  if (sought.size() > n - origin) return -1;
  size_t found;
  if (ignore_case) {
    std::string hay = fold_all(text), s = fold_all(sought);
    found = AlignedFinder(hay, s, origin).next();
  } else {
    found = AlignedFinder(text, sought, origin).next();
  }
  return found == npos ? -1 : static_cast<int>(found) + 1;
}

int locate_text_last(std::string_view text, std::string_view sought, int before, bool ignore_case) {
  if (before <= 1) return -1;
  size_t limit = std::min(text.size(), static_cast<size_t>(before) - 1);
  std::string_view part = text.substr(0, limit);
  if (part.empty()) return -1;
  if (sought.empty()) return 1;
  std::string folded_hay, folded_sought;
  if (ignore_case) {
    folded_hay = fold_all(part);
    folded_sought = fold_all(sought);
    part = folded_hay;
    sought = folded_sought;
  }
  AlignedFinder finder(part, sought, 0);
  size_t last = npos;
  for (size_t c; (c = finder.next()) != npos;) {
    last = c;
    finder.skip_char_at(c);
  }
  return last == npos ? -1 : static_cast<int>(last) + 1;
}

std::string take_text_left(std::string_view text, int count) {
  if (count <= 0) return {};
  return std::string(text.substr(0, static_cast<size_t>(count)));
}

std::string take_text_right(std::string_view text, int count) {
  if (count <= 0) return {};
  size_t c = std::min(text.size(), static_cast<size_t>(count));
  return std::string(text.substr(text.size() - c));
}

std::string take_text_middle(std::string_view text, int start, int count) {
  if (start < 1 || static_cast<size_t>(start) > text.size() || count <= 0) return {};
  return std::string(text.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(count)));
}

std::string replace_in_text(std::string_view text, std::string_view sought,
                            std::string_view replacement, int start, int count,
                            bool case_sensitive) {
  size_t origin = start <= 1 ? 0 : static_cast<size_t>(start) - 1;
  if (text.empty() || sought.empty() || origin >= text.size() || count == 0) {
    return std::string(text);
  }
  std::string folded_hay, folded_sought;
  std::string_view hay = text, s = sought;
  if (!case_sensitive) {
    folded_hay = fold_all(text);
    folded_sought = fold_all(sought);
    hay = folded_hay;
    s = folded_sought;
  }
  std::string out;
  out.reserve(text.size());
  AlignedFinder finder(hay, s, origin);
  size_t copied = 0;
  int left = count;
  for (size_t c; left != 0 && (c = finder.next()) != npos;) {
    out.append(text, copied, c - copied);
    out.append(replacement);
    copied = c + s.size();
    finder.resume_at(copied);
    if (left > 0) --left;
  }
  out.append(text, copied);
  return out;
}

std::vector<std::string> split_text_on(std::string_view text, std::string_view separator,
                                       std::optional<int> limit) {
  std::vector<std::string> pieces;
  size_t max_pieces = limit ? static_cast<size_t>(std::max(*limit, 0)) : npos;
  if (text.empty() || max_pieces == 0) return pieces;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  AlignedFinder finder(text, separator, 0);
  size_t piece_start = 0;
  for (size_t c; pieces.size() < max_pieces && (c = finder.next()) != npos;) {
    pieces.emplace_back(text.substr(piece_start, c - piece_start));
    piece_start = c + separator.size();
    finder.resume_at(piece_start);
  }
  if (pieces.size() < max_pieces && piece_start < text.size()) {
    pieces.emplace_back(text.substr(piece_start));
  }
  return pieces;
}

namespace {

// Length of the blank (space or full-width space) at `i`, or 0.
inline size_t blank_at(std::string_view s, size_t i) {
  if (s[i] == ' ') return 1;
  if (i + 1 < s.size() && s[i] == '\xA1' && s[i + 1] == '\xA1') return 2;
  return 0;
}

}  // namespace

std::string trim_spaces(std::string_view text) {
  size_t i = 0, n = text.size();
  while (i < n) {
    size_t b = blank_at(text, i);
    if (b == 0) break;
    i += b;
  }
  size_t first = i, end = i;
  while (i < n) {
    size_t b = blank_at(text, i);
    if (b != 0) {
      i += b;
      continue;
    }
    i = std::min(n, i + char_width(text, i));
    end = i;
  }
  return std::string(text.substr(first, end - first));
}

std::string strip_all_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0, n = text.size(); i < n;) {
    size_t b = blank_at(text, i);
    if (b != 0) {
      i += b;
      continue;
    }
    size_t w = std::min(n - i, char_width(text, i));
    out.append(text, i, w);
    i += w;
  }
  return out;
}

std::string lowercase_ascii(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size();) {
    if (is_lead(static_cast<unsigned char>(out[i]))) {
      i += 2;
    } else {
      out[i] = fold(out[i]);
      ++i;
    }
  }
  return out;
}

std::string make_spaces(int count) {
  return count < 1 ? std::string() : std::string(static_cast<size_t>(count), ' ');
}

std::string make_char(int32_t code) {
  char c = static_cast<char>(code & 0xFF);
  return c == 0 ? std::string() : std::string(1, c);
}

int32_t read_char_code(std::string_view text, int position) {
  if (position < 1 || static_cast<size_t>(position) > text.size()) return 0;
  return static_cast<signed char>(text[static_cast<size_t>(position) - 1]);
}

}  // namespace quill::collector
