// Removing repeated texts from a list. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill::collector {

// Removes every text equal (byte for byte) to an earlier one, in place: each text stays once,
// at its first position, and the others keep their order. Returns the number of texts left.
// Expected cost is linear in the total length of the texts.
int32_t remove_duplicates(std::vector<std::string>& texts);

}  // namespace quill::collector
