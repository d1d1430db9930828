// The compact writer: escapes, integers and the shortest round-trip reals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "kelvo/game/json/document.hpp"
#include "kelvo/game/json/writer.hpp"

namespace json = kelvo::game::json;

namespace {

// The writers append to the string they are given, so each call starts from an empty one.
std::string real(double v) {
  std::string out;
  json::write_real(out, v);
  return out;
}

std::string str(std::string_view v) {
  std::string out;
  json::write_string(out, v);
  return out;
}

TEST(JsonWriter, reals_are_shortest_round_trip_with_point_zero_on_whole_numbers) {
  // The table brackets both switches to exponent form: 1e-5 and 1e15 are still written out, 1e-6
  // and 1e16 are not. Infinities and NaN have no JSON spelling and become null.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {1151.0, "1151.0"},
      {-2.5, "-2.5"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {static_cast<double>(0.212f), "0.21199999749660492"},
      {0.1, "0.1"},
      {0.001234, "0.001234"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.234e33, "1.234e33"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(real(c.value), c.text) << c.text;
  std::string out;
  // A float is written with the digits of its double value, not as the shorter 0.1.
  json::write_real(out, 0.1f);
  EXPECT_EQ(out, "0.10000000149011612");
}

TEST(JsonWriter, written_reals_read_back_to_the_same_value) {
  // 9007199254740993 is 2^53 + 1, which no double holds; the literal is already rounded to an even
  // neighbour before it is written.
  const double values[] = {0.1, 1.0 / 3.0, 6.02214076e23, -1.5707963267948966, 9007199254740993.0, 1e-300};
  for (double v : values) {
    const auto back = json::read_document<double>(real(v));
    ASSERT_TRUE(back.has_value()) << real(v);
    EXPECT_EQ(*back, v) << real(v);
  }
}

TEST(JsonWriter, strings_use_the_fixed_escape_table) {
  EXPECT_EQ(str(""), "\"\"");
  EXPECT_EQ(str("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(str("\b\t\n\f\r"), R"("\b\t\n\f\r")");
  // The explicit length keeps the leading zero byte. 0x7F lies above the escaped range below 0x20
  // and stays raw.
  EXPECT_EQ(str(std::string("\x00\x01\x1f\x7f", 4)), std::string(R"("\u0000\u0001\u001f)") + "\x7f\"");
  EXPECT_EQ(str("/"), "\"/\"");  // the solidus is not escaped
  EXPECT_EQ(str("\xd9\xbe\xe2\x80\x8c\xdb\xb1"), "\"\xd9\xbe\xe2\x80\x8c\xdb\xb1\"");
  // Nine bytes: a letter, quote, backslash, two control bytes, a three-byte character and a
  // newline.
  const std::string nasty("q\"\\\x01\x0b\xe2\x80\x8c\n", 9);
  const auto back = json::read_document<std::string>(str(nasty));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, nasty);
}

TEST(JsonWriter, integers_are_plain_digits) {
  std::string out;
  json::write_u64(out, 0);
  out.push_back(',');
  json::write_u64(out, std::numeric_limits<std::uint64_t>::max());
  out.push_back(',');
  // The minimum cannot be negated within its own type, so its digits need care.
  json::write_i64(out, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(out, "0,18446744073709551615,-9223372036854775808");
}

}  // namespace
