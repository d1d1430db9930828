/*
 * Checks that the same UUID comes from two 64-bit halves, a 128-bit number and several spellings,
 * and that malformed text is refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "fw/core/text.hpp"
#include "fw/core/uuid.hpp"

namespace {

TEST(Uuid, parse_and_display_table) {
  const auto u = fw::Uuid::from_u64_pair(0x6fcb3e6a0d5c4e2bull, 0x9f611a2b3c4d5e6full);
  EXPECT_EQ(fw::display(u), "6fcb3e6a-0d5c-4e2b-9f61-1a2b3c4d5e6f");
  for (const char* text : {"6fcb3e6a-0d5c-4e2b-9f61-1a2b3c4d5e6f", "6FCB3E6A-0D5C-4E2B-9F61-1A2B3C4D5E6F",
                           "6fcb3e6a0d5c4e2b9f611a2b3c4d5e6f", "{6fcb3e6a-0d5c-4e2b-9f61-1a2b3c4d5e6f}",
                           "urn:uuid:6fcb3e6a-0d5c-4e2b-9f61-1a2b3c4d5e6f"}) {
    auto parsed = fw::Uuid::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, u) << text;
  }
  // In turn: empty, one digit short, an underscore in place of a hyphen, and a first character
  // that is not hex.
  for (const char* bad : {"", "6fcb3e6a-0d5c-4e2b-9f61-1a2b3c4d5e6", "6fcb3e6a_0d5c-4e2b-9f61-1a2b3c4d5e6f",
                          "gfcb3e6a-0d5c-4e2b-9f61-1a2b3c4d5e6f"})
    EXPECT_FALSE(fw::Uuid::parse(bad).has_value()) << bad;
  EXPECT_EQ(fw::display(fw::Uuid::parse("x").error()), "invalid UUID: expected 32 hex digits, found a text of length 1");
  EXPECT_EQ(fw::Uuid::from_u128(u.as_u128()), u);
  auto r = fw::Uuid::new_v4();
  // The upper half of byte 6 holds the version, which is 4 for a random UUID.
  EXPECT_EQ(r.as_bytes()[6] >> 4, 4);
}

}  // namespace
