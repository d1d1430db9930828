// The container forms and the one reader option, on their own: the rules
// every reader on top relies on without restating them.

#include "kelvo/platform/json/containers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/platform/json/reader.hpp"

namespace kelvo::platform::json {
namespace {

// A reader that has not failed is reported here, but its error is still returned, so the
// comparison at the call site runs as well.
Error error_of(const Reader& r) {
  EXPECT_TRUE(r.failed());
  return r.error();
}

TEST(JsonCoreReader, type_errors_echo_a_prefix_unless_asked_for_the_whole_text) {
  // The two-byte character fills bytes 63 and 64, counting from 0. A cut after 64 bytes would
  // split it, so the prefix expected below stops in front of it, after 63 bytes.
  const std::string long_text = std::string(63, 'a') + "\xc3\xa9" + std::string(100, 'b');
  const std::string doc = "\"" + long_text + "\"";
  std::uint8_t out = 0;

  Reader prefix(doc);
  EXPECT_FALSE(prefix.read_integer(out, "u8"));
  EXPECT_EQ(error_of(prefix),
            (Error{ErrorKind::InvalidType, "invalid type: string \"" + std::string(63, 'a') + "\"..., expected u8", 1, 1}));

  Reader whole(doc, TextEcho::Whole);
  EXPECT_FALSE(whole.read_integer(out, "u8"));
  EXPECT_EQ(error_of(whole), (Error{ErrorKind::InvalidType, "invalid type: string \"" + long_text + "\", expected u8", 1, 1}));
}

TEST(JsonCoreContainers, a_short_array_is_the_callers_rule_a_long_one_never_is) {
  // Three members; the caller accepts an array that stops after the first.
  auto read = [](std::string_view text, std::vector<std::uint32_t>& got) {
    Reader r(text);
    // The member callback appends a slot before it reads, so a failed read leaves that slot in the
    // vector. The second callback gets the number of members found when the array closes early and
    // decides whether that is enough: 1 passes here, 0 is turned into a length error.
    const bool ok = read_array_members(
        r, "three", 3, [&](std::size_t) { return r.read_integer(got.emplace_back(), "u32"); },
        [&](std::size_t count) { return count >= 1 || r.fail_length(count, "three", r.last_close_offset()); });
    // Braces evaluate from left to right, so finish() has run before failed() is asked, and an
    // error that finish() raises is part of the result.
    return std::pair{ok && r.finish(), r.failed() ? r.error() : Error{}};
  };
  std::vector<std::uint32_t> got;
  EXPECT_TRUE(read("[4]", got).first);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{4}));
  got.clear();
  EXPECT_TRUE(read("[4, 5, 6]", got).first);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{4, 5, 6}));
  // Column 3 is the closing bracket, after the leading space and the opening one.
  EXPECT_EQ(read(" []", got).second, (Error{ErrorKind::InvalidLength, "invalid length 0, expected three", 1, 3}));
  // Three members are the limit, so the error points at the fourth value, in column 11, and the
  // callback that judges the count cannot allow it.
  EXPECT_EQ(read("[1, 2, 3, 4]", got).second, (Error{ErrorKind::TrailingCharacters, "trailing characters", 1, 11}));
  EXPECT_EQ(read("[1, 2, 3,]", got).second, (Error{ErrorKind::TrailingComma, "trailing comma", 1, 10}));
  EXPECT_EQ(read("{}", got).second, (Error{ErrorKind::InvalidType, "invalid type: map, expected three", 1, 1}));
}

TEST(JsonCoreContainers, object_members_skip_unknown_keys_and_name_repeats_and_gaps) {
  static constexpr std::array<std::string_view, 3> keys = {"a", "b", "c"};
  struct Read {
    std::array<std::uint32_t, 3> values{};
    Error error;
  };
  auto read = [](std::string_view text) {
    Read out;
    Reader r(text);
    // The callbacks give the name of a member, whether it is required, and how to read it. With i
    // != 2, "a" and "b" are required and "c" may be absent.
    read_object_members<3>(
        r, "struct T", [](std::size_t i) { return keys[i]; }, [](std::size_t i) { return i != 2; },
        [&](std::size_t i) { return r.read_integer(out.values[i], "u32"); });
    if (r.failed()) out.error = r.error();
    return out;
  };
  // The members arrive out of order around an unknown nested value. Each number must land at the
  // index of its key, and the absent "c" keeps its initial 0.
  const Read ok = read(R"({"b": 2, "x": [[{"y": null}]], "a": 1})");
  EXPECT_EQ(ok.error, Error{});
  EXPECT_EQ(ok.values, (std::array<std::uint32_t, 3>{1, 2, 0}));
  // Column 18 is the opening quote of the second "a": the repeat is reported at the key, not at
  // its value.
  EXPECT_EQ(read(R"({"a": 1, "b": 2, "a": 3})").error,
            (Error{ErrorKind::DuplicateField, "duplicate field `a`", 1, 18}));
  // The first required member missing, in member order, at the closing brace.
  EXPECT_EQ(read("{\"c\": 3\n}").error, (Error{ErrorKind::MissingField, "missing field `a`", 2, 1}));
  // Skipping an unknown value still checks its syntax: the brace in column 24 stands where an
  // array element or a closing bracket has to come.
  EXPECT_EQ(read(R"({"a": 1, "b": 2, "x": [})").error,
            (Error{ErrorKind::Syntax, "expected value", 1, 24}));
  EXPECT_EQ(read("[]").error, (Error{ErrorKind::InvalidType, "invalid type: sequence, expected struct T", 1, 1}));
}

TEST(JsonCoreContainers, nullable_reads_none_or_a_value) {
  // Starting from 9 shows that null empties the optional instead of leaving the old value.
  std::optional<std::uint32_t> out = 9;
  Reader none("null");
  EXPECT_TRUE(read_nullable(none, out, [&](std::uint32_t& v) { return none.read_integer(v, "u32"); }));
  EXPECT_FALSE(out);
  Reader some("12");
  EXPECT_TRUE(read_nullable(some, out, [&](std::uint32_t& v) { return some.read_integer(v, "u32"); }));
  EXPECT_EQ(out, 12u);
  Reader bad("nul");
  EXPECT_FALSE(read_nullable(bad, out, [&](std::uint32_t& v) { return bad.read_integer(v, "u32"); }));
  // The input ends inside the word, so the error lies in column 4, one past the last character.
  EXPECT_EQ(error_of(bad), (Error{ErrorKind::Eof, "EOF while parsing a value", 1, 4}));
}

}  // namespace
}  // namespace kelvo::platform::json
