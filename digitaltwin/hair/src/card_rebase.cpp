/*
 * Appends one card's indices to a combined list, shifting each from the card's old vertex start to
 * its new one: 41 with bases 40 and 8 becomes 9.
 */
#include "kelvo/digitaltwin/hair/card_rebase.hpp"

namespace kelvo::digitaltwin::hair {

void append_rebased_card_indices(std::vector<std::uint32_t>& indices, std::span<const std::uint32_t> card_indices,
                                 std::uint32_t old_base, std::uint32_t new_base) {
  indices.reserve(indices.size() + card_indices.size());
  for (const std::uint32_t i : card_indices) {
    const std::uint32_t local = i - old_base;
    indices.push_back(local + new_base);
  }
}

}  // namespace kelvo::digitaltwin::hair
