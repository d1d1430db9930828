#pragma once
// Card index rebasing: a card's indices in the hair package are positions in
// its group's whole vertex list; in a card mesh that keeps only some cards
// they must be positions in the list of kept vertices.

#include <cstdint>
#include <span>
#include <vector>

namespace kelvo::digitaltwin::hair {

// Appends every index i of `card_indices`, in order, as i - old_base +
// new_base in 32-bit unsigned arithmetic (both steps modulo 2^32). Room for
// the whole card is reserved first, so the list grows at most once per card.
//
// `old_base` is the card's first vertex in the package (low 32 bits);
// `new_base` is the length of the kept-vertex list read BEFORE this card's
// vertices were appended: read after, every index would be shifted by the
// card's vertex count. Nothing is validated here: indices outside the card's
// own vertex range wrap silently, so the caller checks ranges first.
void append_rebased_card_indices(std::vector<std::uint32_t>& indices, std::span<const std::uint32_t> card_indices,
                                 std::uint32_t old_base, std::uint32_t new_base);

}  // namespace kelvo::digitaltwin::hair
