// Integer lists from parsed HUD arguments follow the text integer rules.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kelvo/game/json/parsed_lists.hpp"

namespace json = kelvo::game::json;

namespace {

// The accepted lists reach the top of each range, 255 and 4294967295, and the refused ones start
// one past it, at 256 and 4294967296. An empty array counts as a valid list. In [1, -1] the good
// first element does not save the read.
TEST(ParsedLists, integers_in_range_are_taken_others_fail) {
  const auto ok8 = json::read_u8_list(nlohmann::json::parse("[0, 7, 255]"));
  ASSERT_TRUE(ok8.has_value());
  EXPECT_EQ(*ok8, (std::vector<std::uint8_t>{0, 7, 255}));
  const auto ok32 = json::read_u32_list(nlohmann::json::parse("[4294967295]"));
  ASSERT_TRUE(ok32.has_value());
  EXPECT_EQ(ok32->at(0), 4294967295u);
  EXPECT_TRUE(json::read_u8_list(nlohmann::json::parse("[]")).has_value());

  const struct {
    const char* text;
    // Selects the 32-bit reader when true and the 8-bit one when false.
    bool wide;
    json::ErrorKind kind;
    const char* message;
  } cases[] = {
      {"[1, -1]", false, json::ErrorKind::InvalidValue, "invalid value: integer `-1`, expected u8"},
      {"[256]", false, json::ErrorKind::InvalidValue, "invalid value: integer `256`, expected u8"},
      {"[4294967296]", true, json::ErrorKind::InvalidValue, "invalid value: integer `4294967296`, expected u32"},
      {"[-5]", true, json::ErrorKind::InvalidValue, "invalid value: integer `-5`, expected u32"},
      {"[1.5]", false, json::ErrorKind::InvalidType, "invalid type: floating point `1.5`, expected u8"},
      {"[\"1\"]", true, json::ErrorKind::InvalidType, "invalid type: string \"1\", expected u32"},
      {"{\"a\":1}", false, json::ErrorKind::InvalidType, "invalid type: map, expected a sequence"},
      {"7", true, json::ErrorKind::InvalidType, "invalid type: integer `7`, expected a sequence"},
  };
  for (const auto& c : cases) {
    const auto v = nlohmann::json::parse(c.text);
    // Each case is expected to fail, so error() is taken without a check first. The error is
    // copied out because the result holding it is a temporary that ends with this statement.
    const json::Error err = c.wide ? json::read_u32_list(v).error() : json::read_u8_list(v).error();
    EXPECT_EQ(err.kind, c.kind) << c.text;
    EXPECT_EQ(err.message, c.message) << c.text;
  }
}

}  // namespace
