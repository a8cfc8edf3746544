#include "collector/text/remove_duplicates.h"

#include <string_view>
#include <unordered_set>
#include <utility>

namespace quill::collector {

int32_t remove_duplicates(std::vector<std::string>& texts) {
  // First decide which elements stay, while the views into them are still valid; then move
  // the kept ones up.
  std::vector<bool> keep(texts.size(), false);
  {
    std::unordered_set<std::string_view> seen;
    seen.reserve(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) keep[i] = seen.insert(texts[i]).second;
  }
  size_t kept = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!keep[i]) continue;
    if (kept != i) texts[kept] = std::move(texts[i]);
    ++kept;
  }
  texts.resize(kept);
  return static_cast<int32_t>(kept);
}

}  // namespace quill::collector
