// split_text_to_ints: the module's way of reading a list of numbers from a text, as its
// tables are written down. Any thread.
#pragma once

#include <optional>
#include <string>

#include "qr/typed_arrays.h"

namespace quill::qr {

// Cuts the GBK text at the separator (default ",") and converts each piece to an int32;
// the pieces go into int_items in order, the other three arrays keep their default element.
// The empty text gives no pieces; a piece that is no number gives 0. With max_pieces only
// the first pieces are kept.
TypedArrays split_text_to_ints(const std::string& text,
                               const std::optional<std::string>& separator = std::nullopt,
                               std::optional<int> max_pieces = std::nullopt);

}  // namespace quill::qr
