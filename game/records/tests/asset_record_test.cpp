// The asset cache's record: reading from bytes and the exact written form.

#include <gtest/gtest.h>

#include <limits>

#include "expect_read.hpp"
#include "kelvo/game/records/asset_record.hpp"

namespace kelvo::game::asset_cache {
namespace {

using testing::col;

// A long blob value for the tests. The reader does not insist on this shape: a later array case
// reads "b" as a blob.
const std::string DIGEST = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// An object may leave out blob and revoked, may order its keys freely and may carry unknown ones.
// An array may leave out only revoked, so a missing blob has to be written there as null.
TEST(AssetRecord, reads_object_and_array_forms) {
  const Record empty{};
  const struct {
    std::string text;
    Record want;
  } cases[] = {
      {R"({"checked":0,"etag":"","blob":null,"revoked":false})", empty},
      {R"({"checked":0,"etag":""})", empty},
      {R"({"etag":"","checked":0,"blob":null})", empty},
      {" {\"checked\":0,\"etag\":\"\"}\r\n\t ", empty},
      {R"({"checked":1700000000,"etag":"W/\"abc\"","blob":")" + DIGEST + R"(","unknown":[{"deep":[1,2]}]})",
       {1700000000, "W/\"abc\"", DIGEST, false}},
      {R"({"checked":18446744073709551615,"etag":"","blob":null,"revoked":true})",
       {std::numeric_limits<std::uint64_t>::max(), "", std::nullopt, true}},
      {R"([5,"e",null])", {5, "e", std::nullopt, false}},
      {R"([5,"e","b",true])", {5, "e", "b", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = read_record(c.text);
    // Stops the test before the next line dereferences a result that holds no record.
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(AssetRecord, reading_failures) {
  const auto check = [](std::string_view text, const testing::Failure& want) {
    testing::expect_failure(read_record(text), want, text);
  };
  // The repeated key is caught although its first value was null, and the column is that of the
  // second key's opening quote.
  check(R"({"checked":0,"etag":"","blob":null,"blob":"x"})", {"duplicate field `blob`", 1, 36});
  check(R"({"checked":0,"etag":null})", {"invalid type: null, expected a string", 1, 21});
  // A missing field is only known at the closing brace, here column 13. When both required fields
  // are absent, as in the next case, checked is the one named.
  check(R"({"checked":0})", {"missing field `etag`", 1, 13});
  check(R"({"blob":"x"})", {"missing field `checked`", 1, 12});
  check(R"({"checked":-1,"etag":""})", {"invalid value: integer `-1`, expected u64", 1, 12});
  check(R"({"checked":1.5,"etag":""})", {"invalid type: floating point `1.5`, expected u64", 1, 12});
  // One more than the largest u64, so the number must be refused and not wrapped to 0.
  check(R"({"checked":18446744073709551616,"etag":""})",
        {"invalid value: integer `18446744073709551616`, expected u64", 1, 12});
  check(R"({"checked":0,"etag":"","revoked":"no"})", {"invalid type: string \"no\", expected a boolean", 1, 34});
  check(R"({"checked":0,"etag":""}{"checked":0,"etag":""})", {"trailing characters", 1, 24});
  check(R"({"checked":0,"etag":""} x)", {"trailing characters", 1, 25});
  check("", {"EOF while parsing a value", 1, 1});
  // The text has 22 characters, and its early end is reported one past the last of them.
  check(R"({"checked":0,"etag":"")", {"EOF while parsing an object", 1, 23});
  // Too few elements are reported at the closing bracket, too many at the first extra element, as
  // the next case shows.
  check(R"([5,"e"])", {"invalid length 2, expected struct Record with 4 elements", 1, 7});
  check(R"([5,"e",null,false,1])", {"trailing characters", 1, 19});
  check("5", {"invalid type: integer `5`, expected struct Record", 1, 1});
  // Bytes that are not valid UTF-8 fail at the first bad byte, in a value here and in a key in the
  // next case.
  check("{\"checked\":0,\"etag\":\"\xc3\x28\"}", {"invalid unicode code point", 1, 22});
  check("{\"checked\":0,\"et\xffg\":\"\"}", {"invalid unicode code point", 1, 17});
}

TEST(AssetRecord, written_form_is_byte_exact) {
  EXPECT_EQ(Record{}.to_json(), R"({"checked":0,"etag":"","blob":null,"revoked":false})");
  EXPECT_EQ((Record{1700000000, "", std::nullopt, true}).to_json(),
            R"({"checked":1700000000,"etag":"","blob":null,"revoked":true})");
  EXPECT_EQ((Record{std::numeric_limits<std::uint64_t>::max(), "\"v1\"", DIGEST, false}).to_json(),
            R"({"checked":18446744073709551615,"etag":"\"v1\"","blob":")" + DIGEST + R"(","revoked":false})");
  EXPECT_EQ((Record{1, std::string("a\\b\x01\x1f\b\t\n\f\r/\xc3\xa9", 13), std::nullopt, false}).to_json(),
            "{\"checked\":1,\"etag\":\"a\\\\b\\u0001\\u001f\\b\\t\\n\\f\\r/\xc3\xa9\",\"blob\":null,\"revoked\":false}");
}

// The third etag starts with a zero byte, so it needs an explicit length; a plain literal would
// end there and leave it empty.
TEST(AssetRecord, every_written_record_reads_back_equal) {
  const Record records[] = {
      Record{},
      {std::numeric_limits<std::uint64_t>::max(), "W/\"x\\y\"", DIGEST, true},
      {42, std::string("\0\x7f\xe2\x80\x8c", 5), std::string("\n"), false},
  };
  for (const Record& r : records) {
    const std::string text = r.to_json();
    const auto back = read_record(text);
    ASSERT_TRUE(back.has_value()) << text << " " << back.error().to_string();
    EXPECT_EQ(*back, r) << text;
    // Writing the read record again must give the same bytes, so repeated round trips cannot
    // drift.
    EXPECT_EQ(back->to_json(), text);
  }
}

}  // namespace
}  // namespace kelvo::game::asset_cache
