#include "kelvo/digitaltwin/hair/card_rebase.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kelvo::digitaltwin::hair {
namespace {

using U32s = std::vector<std::uint32_t>;

TEST(CardRebase, appends_indices_moved_to_the_new_base) {
  struct Case {
    const char* what;
    U32s before, card;
    std::uint32_t old_base, new_base;
    U32s after;
  };
  const Case cases[] = {
      {"empty card leaves the list unchanged", {7, 8}, {}, 10, 22, {7, 8}},
      {"first kept card starts at 0", {}, {5, 6, 7, 7, 6, 8}, 5, 0, {0, 1, 2, 2, 1, 3}},
      {"card at 10 kept after 22 vertices", {1, 2, 3}, {10, 11, 12, 12, 11, 13}, 10, 22, {1, 2, 3, 22, 23, 24, 24, 23, 25}},
      {"order is preserved", {}, {13, 10, 12, 11}, 10, 0, {3, 0, 2, 1}},
      // Subtraction first, both modulo 2^32: an index below its base wraps and
      // comes back when the new base makes up for it.
      {"u32 wrap", {}, {0, 0xFFFFFFFFu}, 1, 0, {0xFFFFFFFFu, 0xFFFFFFFEu}},
      {"wrap cancels", {}, {3}, 5, 10, {8}},
      {"bases taken as their low 32 bits", {}, {0xFFFFFFF0u}, 0xFFFFFFF0u, 0xFFFFFFFFu, {0xFFFFFFFFu}},
  };
  for (const Case& c : cases) {
    U32s list = c.before;
    append_rebased_card_indices(list, c.card, c.old_base, c.new_base);
    EXPECT_EQ(list, c.after) << c.what;
  }
}

TEST(CardRebase, consecutive_kept_cards_chain_their_bases) {
  // Cards at vertex 0 (4 vertices), 4 (skipped, 6 vertices) and 10 (3 vertices).
  U32s list;
  std::uint32_t kept = 0;
  append_rebased_card_indices(list, U32s{0, 1, 2, 2, 1, 3}, 0, kept);
  kept += 4;
  append_rebased_card_indices(list, U32s{10, 11, 12}, 10, kept);
  EXPECT_EQ(list, (U32s{0, 1, 2, 2, 1, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
