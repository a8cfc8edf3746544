/*
 * Splits a text with the collector's splitter and converts each piece with the collector's integer
 * conversion into a TypedArrays record.
 */
#include "qr/split_text.h"

#include "collector/text/numbers.h"
#include "collector/text/text_ops.h"

namespace quill::qr {

TypedArrays split_text_to_ints(const std::string& text, const std::optional<std::string>& separator,
                               std::optional<int> max_pieces) {
  const std::vector<std::string> pieces =
      collector::split_text_on(text, separator.value_or(","), max_pieces);
  TypedArrays record;
  // Removes the record's default 0, so int_items holds only converted pieces and stays empty when
  // there are none.
  record.int_items.clear();
  for (const std::string& piece : pieces)
    record.int_items.push_back(collector::convert_to_int(piece));
  return record;
}

}  // namespace quill::qr
