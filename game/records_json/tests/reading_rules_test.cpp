// The common rules: whole text, nesting, integers, reals, booleans, texts,
// fixed arrays, lists, optionals and the two record forms.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/game/json/document.hpp"

namespace json = kelvo::game::json;
using json::ErrorKind;

namespace {

// One member for each way a field can be declared: two required, one optional and two defaulted.
// The default 7 of `level` differs from the zero a value-initialised byte has, so a test can tell
// a kept default from a lost one.
struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::array<float, 3>> tint;
  bool flag = false;   // declared default
  std::uint8_t level = 7;  // declared default
  friend bool operator==(const Sample&, const Sample&) = default;
};

// The record for the array-only form. Its second member is a list of fixed arrays, so one value
// covers nesting three brackets deep.
struct Pairing {
  bool open = false;
  std::vector<std::array<float, 2>> points;
  friend bool operator==(const Pairing&, const Pairing&) = default;
};

}  // namespace

// A template can only be specialised from a namespace that encloses it, so the unnamed namespace
// is closed before the two specialisations and reopened after them. They must also come before the
// first `read_document` of either record.
template <>
struct json::RecordTraits<Sample> {
  static constexpr std::string_view name = "Sample";
  // The order here is part of the behaviour. It gives the positions in the array form (`name`
  // first, `level` fifth), and when several required fields are absent the first one listed is
  // named in the error.
  static constexpr auto fields = std::make_tuple(json::required("name", &Sample::name),
                                                 json::required("count", &Sample::count),
                                                 json::optional("tint", &Sample::tint),
                                                 json::defaulted("flag", &Sample::flag),
                                                 json::defaulted("level", &Sample::level));
};

template <>
struct json::RecordTraits<Pairing> {
  // `Sample` sets no form and reads from an object or an array; this setting leaves the array as
  // the one accepted shape.
  static constexpr json::RecordForm form = json::RecordForm::Tuple;
  // Elements carry no key, so position alone ties a value to its member: the boolean first, the
  // list second.
  static constexpr auto fields =
      std::make_tuple(json::element(&Pairing::open), json::element(&Pairing::points));
};

namespace {

// The error a bad text must give. Lines and columns count from 1, and a text that ends too early
// is reported one column past its last byte.
struct Failure {
  std::string message;
  std::uint32_t line;
  std::uint32_t column;
};

// Reads `text` as a `T` and compares the message and the position exactly. The fatal assertion
// returns from this helper only, so the calling test goes on to its next case.
template <class T>
void expect_failure(std::string_view text, const Failure& want) {
  // The assertions below sit on the same lines for every call, so the trace is what shows which
  // input failed.
  SCOPED_TRACE(std::string(text));
  const auto got = json::read_document<T>(text);
  // This has to be fatal: there is no error to look at when the read succeeded.
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, want.message);
  EXPECT_EQ(got.error().line, want.line);
  EXPECT_EQ(got.error().column, want.column);
}

// Reads `text` and hands back the value for the caller to compare. `T` must be default
// constructible, because a failed read still has to return something.
template <class T>
T expect_read(std::string_view text) {
  SCOPED_TRACE(std::string(text));
  auto got = json::read_document<T>(text);
  // The fatal assertions of gtest work only in functions returning void, so the failure is
  // recorded by hand. The test fails even when the caller's expected value happens to equal `T{}`.
  if (!got.has_value()) {
    ADD_FAILURE() << got.error().to_string();
    return T{};
  }
  return std::move(got).value();
}

TEST(JsonReadingRules, integers_take_their_whole_range_and_nothing_else) {
  EXPECT_EQ(expect_read<std::uint8_t>("255"), 255);
  EXPECT_EQ(expect_read<std::uint8_t>("0"), 0);
  EXPECT_EQ(expect_read<std::int8_t>("-128"), -128);
  EXPECT_EQ(expect_read<std::int8_t>("127"), 127);
  // The lowest signed value has no positive counterpart in its type, so a reader that parsed the
  // digits first and negated afterwards would overflow here.
  EXPECT_EQ(expect_read<std::int32_t>("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(expect_read<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(expect_read<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(expect_read<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());

  // One past each limit. The text is a well-formed integer, so the error speaks of the value and
  // not of the type.
  expect_failure<std::uint8_t>("256", {"invalid value: integer `256`, expected u8", 1, 1});
  expect_failure<std::uint8_t>("-1", {"invalid value: integer `-1`, expected u8", 1, 1});
  expect_failure<std::int8_t>("128", {"invalid value: integer `128`, expected i8", 1, 1});
  expect_failure<std::int8_t>("-129", {"invalid value: integer `-129`, expected i8", 1, 1});
  // The position is that of the number's first byte, so the leading space moves it to column 2.
  expect_failure<std::int32_t>(" 3000000000", {"invalid value: integer `3000000000`, expected i32", 1, 2});
  expect_failure<std::uint32_t>("4294967296", {"invalid value: integer `4294967296`, expected u32", 1, 1});
  // These two fit no 64-bit integer, yet the message must repeat every digit, so it has to come
  // from the text and not from a converted number.
  expect_failure<std::uint64_t>("18446744073709551616",
                                {"invalid value: integer `18446744073709551616`, expected u64", 1, 1});
  expect_failure<std::uint64_t>("-99999999999999999999",
                                {"invalid value: integer `-99999999999999999999`, expected u64", 1, 1});
  // Whole values written with a fraction or exponent are still the wrong type.
  expect_failure<std::uint32_t>("3.0", {"invalid type: floating point `3.0`, expected u32", 1, 1});
  // 1e2 is 100 and would fit, but the exponent alone makes it a floating point value.
  expect_failure<std::uint32_t>("1e2", {"invalid type: floating point `1e2`, expected u32", 1, 1});
  expect_failure<std::uint8_t>("\"1\"", {"invalid type: string \"1\", expected u8", 1, 1});
  expect_failure<std::uint8_t>("true", {"invalid type: boolean `true`, expected u8", 1, 1});
  expect_failure<std::uint8_t>("null", {"invalid type: null, expected u8", 1, 1});
  expect_failure<std::uint8_t>("[1]", {"invalid type: sequence, expected u8", 1, 1});
  expect_failure<std::uint8_t>("{}", {"invalid type: map, expected u8", 1, 1});
  // Malformed numbers are syntax errors, not type errors.
  expect_failure<std::uint8_t>("-", {"EOF while parsing a value", 1, 2});
  // The column points at the byte that broke the number, here the `x` after the sign.
  expect_failure<std::uint8_t>("-x", {"invalid number", 1, 2});
  // A leading zero ends the integer, so `0` is read as a complete value and the `1` at column 2 is
  // left over.
  expect_failure<std::uint8_t>("01", {"trailing characters", 1, 2});
  expect_failure<float>("1.", {"EOF while parsing a value", 1, 3});
  // A digit must follow the point, so the `e` at column 3 is the offending byte.
  expect_failure<float>("1.e3", {"invalid number", 1, 3});
  expect_failure<float>("1e+", {"EOF while parsing a value", 1, 4});
}

TEST(JsonReadingRules, reals_round_once_to_single_precision_and_saturate_to_infinity) {
  EXPECT_EQ(expect_read<float>("12"), 12.0f);
  // A real written without a point goes through the integer spelling and must give the same float.
  EXPECT_EQ(expect_read<float>("6500"), expect_read<float>("6500.0"));
  EXPECT_EQ(expect_read<float>("0.1"), 0.1f);
  EXPECT_EQ(expect_read<float>("-1.5707963267948966"), -1.5707963267948966f);
  // The largest float is about 3.4e38. Anything that rounds beyond it becomes infinity with its
  // sign kept, and is not an error.
  EXPECT_EQ(expect_read<float>("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(expect_read<float>("-1e39"), -std::numeric_limits<float>::infinity());
  // 42 digits, about 1.2e41: too long for any 64-bit integer and too large for a float, so it must
  // not fail as an integer on the way.
  EXPECT_EQ(expect_read<float>("123456789012345678901234567890123456789012"),
            std::numeric_limits<float>::infinity());
  // The smallest float above zero is about 1.4e-45, so 1e-60 rounds to zero.
  EXPECT_EQ(expect_read<float>("1e-60"), 0.0f);
  // Negative zero compares equal to zero, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(std::signbit(expect_read<float>("-1e-60")));
  EXPECT_EQ(expect_read<float>("1e-40"), 1e-40f);  // subnormal, not flushed
  EXPECT_EQ(expect_read<float>("3.4028235e38"), std::numeric_limits<float>::max());
  // Rounded once from the decimal: the nearest float to this decimal is
  // 1 + 2^-23, while rounding through double first would give 1.
  EXPECT_EQ(expect_read<float>("1.000000059604644775390625000000001"), 1.00000012f);
  // Floats near 0.2 lie about 1.5e-8 apart, so the digits at the far end cannot move the result to
  // a neighbour.
  EXPECT_EQ(expect_read<float>("0.21200000000000002"), 0.212f);

  expect_failure<float>("\"1.5\"", {"invalid type: string \"1.5\", expected f32", 1, 1});
  expect_failure<float>("null", {"invalid type: null, expected f32", 1, 1});
}

TEST(JsonReadingRules, booleans_are_only_the_two_literals) {
  EXPECT_TRUE(expect_read<bool>("true"));
  EXPECT_FALSE(expect_read<bool>(" false "));
  // Numbers and quoted words are not converted; each is refused under its own type name.
  expect_failure<bool>("1", {"invalid type: integer `1`, expected a boolean", 1, 1});
  expect_failure<bool>("\"true\"", {"invalid type: string \"true\", expected a boolean", 1, 1});
  // The first letter commits the reader to a literal, and the error sits on the first byte that
  // departs from it, the `u` at column 2.
  expect_failure<bool>("ture", {"expected ident", 1, 2});
  // No value starts with a capital `T`, so this fails before a literal is begun.
  expect_failure<bool>("True", {"expected value", 1, 1});
  expect_failure<bool>("tru", {"EOF while parsing a value", 1, 4});
}

TEST(JsonReadingRules, texts_decode_escapes_and_refuse_other_values) {
  // The short escapes, including `\/`, which decodes to a plain slash.
  EXPECT_EQ(expect_read<std::string>(R"("a\"b\\c\/d\b\f\n\r\t")"), "a\"b\\c/d\b\f\n\r\t");
  // The escapes become UTF-8: two bytes for U+00E9, three for U+200C and four for the surrogate
  // pair, nine in all. The zero byte is appended with an explicit length because it would end a C
  // string; the decoded text must keep it.
  EXPECT_EQ(expect_read<std::string>(R"("\u00e9\u200c\ud83d\ude00\u0000")"),
            std::string("\xc3\xa9\xe2\x80\x8c\xf0\x9f\x98\x80", 9) + std::string(1, '\0'));
  // Bytes outside ASCII that form valid UTF-8 pass through unchanged.
  EXPECT_EQ(expect_read<std::string>("\"\xd9\xa1\xd9\xa2\""), "\xd9\xa1\xd9\xa2");
  expect_failure<std::string>("12", {"invalid type: integer `12`, expected a string", 1, 1});
  // A long text is echoed only in part, never cut inside a character.
  std::string long_text(1, '"');
  // The two-byte character fills bytes 64 and 65, so a cut after 64 bytes would split it. The echo
  // therefore stops after the 63 letters, with the dots placed outside the closing quote.
  long_text.append(63, 'a').append("\xc3\xa9").append(1000, 'b').push_back('"');
  expect_failure<std::uint8_t>(long_text,
                               {"invalid type: string \"" + std::string(63, 'a') + "\"..., expected u8", 1, 1});
  // For a bad escape the column is that of the wrong character, not of the backslash: the `q`
  // here, and the `G` at column 7 in the next case.
  expect_failure<std::string>("\"a\\qb\"", {"invalid escape", 1, 4});
  expect_failure<std::string>("\"a\\u12G4\"", {"invalid escape", 1, 7});
  expect_failure<std::string>("\"ab", {"EOF while parsing a string", 1, 4});
  expect_failure<std::string>("\"a\nb\"", {"control character (\\u0000-\\u001F) found while parsing a string", 1, 3});
  // For a lone surrogate the column is that of the backslash that starts the escape, unlike the
  // bad escapes above.
  expect_failure<std::string>("\"\\ud800x\"", {"lone leading surrogate in hex escape", 1, 2});
  expect_failure<std::string>("\"\\udc00\"", {"lone trailing surrogate in hex escape", 1, 2});
  expect_failure<std::string>("\"ok\xff\"", {"invalid unicode code point", 1, 4});
  // C0 AF would decode to a slash spelled in two bytes, and ED A0 80 to the surrogate U+D800. Both
  // have the bit pattern of UTF-8 but are not valid in it.
  expect_failure<std::string>("\"\xc0\xaf\"", {"invalid unicode code point", 1, 2});      // overlong
  expect_failure<std::string>("\"\xed\xa0\x80\"", {"invalid unicode code point", 1, 2});  // surrogate
}

// A borrowed text is a view into the input. An escape has no decoded bytes there to point at, so
// such a text can only be refused, and the input must outlive the view.
TEST(JsonReadingRules, borrowed_texts_refuse_escapes) {
  const std::string text = "\"brow-arch\"";
  const auto got = json::read_document<json::BorrowedText>(text);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, "brow-arch");
  // One past the start, to step over the opening quote.
  EXPECT_EQ(got->text.data(), text.data() + 1);  // in place, not copied
  expect_failure<json::BorrowedText>(R"("a\nb")", {"invalid type: string \"a\\nb\", expected a borrowed string", 1, 1});
  expect_failure<json::BorrowedText>("3", {"invalid type: integer `3`, expected a borrowed string", 1, 1});
}

TEST(JsonReadingRules, fixed_arrays_need_exactly_their_length) {
  // The extra parentheses keep the commas of the template arguments and the braces from splitting
  // the macro's arguments.
  EXPECT_EQ((expect_read<std::array<float, 2>>("[1.5, 2]")), (std::array<float, 2>{1.5f, 2.0f}));
  expect_failure<std::vector<std::uint32_t>>("[1.5, 2]",
                                             {"invalid type: floating point `1.5`, expected u32", 1, 2});
  // An element too many is reported at that element as left-over text, not as a wrong length.
  expect_failure<std::array<float, 2>>("[1, 2, 3]", {"trailing characters", 1, 8});
  // Too few elements are noticed at the closing bracket, which is where the error points: column 3
  // here.
  expect_failure<std::array<float, 2>>("[1]", {"invalid length 1, expected an array of length 2", 1, 3});
  expect_failure<std::array<float, 2>>("[]", {"invalid length 0, expected an array of length 2", 1, 2});
  // The count is already complete, but a comma followed by the bracket is still named a trailing
  // comma, not an extra element.
  expect_failure<std::array<float, 2>>("[1, 2,]", {"trailing comma", 1, 7});
  expect_failure<std::array<float, 3>>("[1, 2]", {"invalid length 2, expected an array of length 3", 1, 6});
  expect_failure<std::array<float, 5>>("[1]", {"invalid length 1, expected an array of length 5", 1, 3});
  expect_failure<std::array<float, 2>>("{\"0\": 1}", {"invalid type: map, expected an array of length 2", 1, 1});
  expect_failure<std::array<float, 2>>("[1 2]", {"expected `,` or `]`", 1, 4});
  // The end of the text takes precedence: it is reported as such although the count was already
  // met.
  expect_failure<std::array<float, 2>>("[1, 2", {"EOF while parsing a list", 1, 6});
}

TEST(JsonReadingRules, lists_take_any_length_but_no_trailing_comma) {
  EXPECT_TRUE(expect_read<std::vector<float>>("[]").empty());
  EXPECT_EQ(expect_read<std::vector<float>>(" [ 1 ,2 ] "), (std::vector<float>{1.0f, 2.0f}));
  expect_failure<std::vector<float>>("[1,]", {"trailing comma", 1, 4});
  // With no element before it the comma stands where a value should, so this is not a trailing
  // comma.
  expect_failure<std::vector<float>>("[,]", {"expected value", 1, 2});
  expect_failure<std::vector<float>>("[1 2]", {"expected `,` or `]`", 1, 4});
  expect_failure<std::vector<float>>("{}", {"invalid type: map, expected a sequence", 1, 1});
  expect_failure<std::vector<float>>("\"ab\"", {"invalid type: string \"ab\", expected a sequence", 1, 1});
}

TEST(JsonReadingRules, optionals_are_null_or_the_inner_value) {
  EXPECT_EQ(expect_read<std::optional<std::uint8_t>>(" null"), std::nullopt);
  EXPECT_EQ(expect_read<std::optional<std::uint8_t>>("9"), std::optional<std::uint8_t>(9));
  // An `n` commits the reader to `null`, so these two fail as literals and never reach the inner
  // integer.
  expect_failure<std::optional<std::uint8_t>>("nul", {"EOF while parsing a value", 1, 4});
  expect_failure<std::optional<std::uint8_t>>("nulL", {"expected ident", 1, 4});
  // The inner reader's error comes through unchanged; it names u8 and not an optional.
  expect_failure<std::optional<std::uint8_t>>("300", {"invalid value: integer `300`, expected u8", 1, 1});
}

TEST(JsonReadingRules, whole_text_allows_only_whitespace_around_the_value) {
  // Space, tab, carriage return and newline are the four whitespace bytes of JSON.
  EXPECT_EQ(expect_read<std::uint32_t>(" \t\r\n 5 \r\n\t "), 5u);
  expect_failure<std::uint32_t>("5 x", {"trailing characters", 1, 3});
  expect_failure<std::uint32_t>("5\n\n  6", {"trailing characters", 3, 3});
  // A form feed counts as whitespace in C but not in JSON.
  expect_failure<std::uint32_t>("5\f", {"trailing characters", 1, 2});
  expect_failure<std::uint32_t>("", {"EOF while parsing a value", 1, 1});
  expect_failure<std::uint32_t>("  \n ", {"EOF while parsing a value", 2, 2});
  expect_failure<std::vector<std::uint32_t>>("[1,\n 2", {"EOF while parsing a list", 2, 3});
}

// `depth` opening brackets followed by as many closing ones: 3 gives `[[[]]]`. The innermost array
// is empty, so the depth is the number of brackets.
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonReadingRules, nesting_stops_at_the_hundred_and_twenty_eighth_level) {
  struct Deep {
    std::uint32_t id = 0;
  };
  // 127 levels of skipped value read; the 128th level is refused at its bracket.
  const auto skip = [](const std::string& text) {
    json::Reader r(text);
    // `finish` refuses text left after the value. If `skip_value` fails, `finish` is not called,
    // so the error returned is that of the first failure.
    const bool ok = r.skip_value() && r.finish();
    return ok ? std::optional<json::Error>{} : std::optional<json::Error>{r.error()};
  };
  EXPECT_FALSE(skip(nested_arrays(127)).has_value());
  const auto err = skip(nested_arrays(128));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message, "recursion limit exceeded");
  // The text has nothing but opening brackets up to there, so the column equals the level that was
  // refused.
  EXPECT_EQ(err->column, 128u);

  // Typed lists count one level each, the same as skipped values.
  using L3 = std::vector<std::vector<std::vector<float>>>;
  EXPECT_TRUE(json::read_document<L3>("[[[1]]]").has_value());

  // An undeclared key's value is skipped at any depth within the limit: the
  // record itself is level 1, so 126 more levels fit.
  const std::string ok_text =
      R"({"name":"a","count":1,"junk":)" + nested_arrays(126) + "}";
  // 1 for the record and 126 for the arrays make 127, the deepest level allowed.
  EXPECT_TRUE(json::read_document<Sample>(ok_text).has_value());
  const std::string deep_text =
      R"({"name":"a","count":1,"junk":)" + nested_arrays(127) + "}";
  // One array more brings the innermost bracket to level 128, although the arrays alone would have
  // passed.
  const auto deep = json::read_document<Sample>(deep_text);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind, ErrorKind::RecursionLimit);

  // The budget is restored on leaving a level: many siblings at depth 127.
  std::string siblings = std::string(126, '[');
  // Each `[]` sits inside 126 open arrays and so reaches level 127. If closing one did not give
  // its level back, the second would already count as 128.
  for (int i = 0; i < 50; ++i) siblings += i ? ",[]" : "[]";
  siblings += std::string(126, ']');
  EXPECT_FALSE(skip(siblings).has_value());
}

TEST(JsonReadingRules, records_in_object_form) {
  const Sample full{.name = "x", .count = 3, .tint = std::array<float, 3>{1, 0.5f, 0}, .flag = true, .level = 2};
  // The keys come in the reverse of the declared order, which the object form must not mind.
  EXPECT_EQ(expect_read<Sample>(R"({"level":2,"flag":true,"tint":[1,0.5,0],"count":3,"name":"x"})"), full);
  // Undeclared keys are skipped, also when repeated; escaped keys match.
  EXPECT_EQ(expect_read<Sample>(R"({"n\u0061me":"x","zz":{"a":[1,{"b":null}]},"zz":2,"count":3})"),
            (Sample{.name = "x", .count = 3, .tint = {}}));
  // Absent optional and null optional give none; absent defaulted keeps default.
  EXPECT_EQ(expect_read<Sample>(R"({"name":"x","count":3,"tint":null})"), (Sample{.name = "x", .count = 3, .tint = {}}));
  EXPECT_EQ(expect_read<Sample>(R"({"name":"x","count":3})").level, 7);

  // The duplicate is reported at the opening quote of the second key, before its value is read.
  expect_failure<Sample>(R"({"name":"x","count":3,"count":3})", {"duplicate field `count`", 1, 23});
  // A null still counts as the field having been given.
  expect_failure<Sample>(R"({"name":"x","count":3,"tint":null,"tint":null})", {"duplicate field `tint`", 1, 35});
  expect_failure<Sample>("{\"count\":3\n}", {"missing field `name`", 2, 1});
  // Both required fields are absent; the first declared one is named.
  expect_failure<Sample>(R"({})", {"missing field `name`", 1, 2});
  expect_failure<Sample>(R"({"name":"x"})", {"missing field `count`", 1, 12});
  // Keys are case sensitive: `Name` is skipped as an undeclared key, and the field itself is then
  // missing.
  expect_failure<Sample>(R"({"Name":"x","count":1})", {"missing field `name`", 1, 22});
  // Skipping a value still checks its syntax, so the stray brace inside it is an error.
  expect_failure<Sample>(R"({"name":"x","count":1,"junk":[1,}]})", {"expected value", 1, 33});
  expect_failure<Sample>(R"({"name":"x",})", {"trailing comma", 1, 13});
  expect_failure<Sample>(R"({"name" "x"})", {"expected `:`", 1, 9});
  expect_failure<Sample>(R"({name:"x"})", {"key must be a string", 1, 2});
  expect_failure<Sample>(R"({"name":"x" "count":1})", {"expected `,` or `}`", 1, 13});
  expect_failure<Sample>(R"("x")", {"invalid type: string \"x\", expected struct Sample", 1, 1});
  expect_failure<Sample>(R"({"name":"x","count":-3})", {"invalid value: integer `-3`, expected u32", 1, 21});
}

TEST(JsonReadingRules, records_in_array_form_fill_declared_defaults_only_at_the_end) {
  EXPECT_EQ(expect_read<Sample>(R"(["x",3,null,true,2])"), (Sample{.name = "x", .count = 3, .tint = {}, .flag = true, .level = 2}));
  // The two members left off at the end keep their declared defaults, false and 7.
  EXPECT_EQ(expect_read<Sample>(R"(["x",3,[0,0,1]])"),
            (Sample{.name = "x", .count = 3, .tint = std::array<float, 3>{0, 0, 1}}));
  // An optional member without a declared default must be present.
  expect_failure<Sample>(R"(["x",3])", {"invalid length 2, expected struct Sample with 5 elements", 1, 7});
  expect_failure<Sample>(R"([])", {"invalid length 0, expected struct Sample with 5 elements", 1, 2});
  // As with fixed arrays, a sixth element is left-over text, and the next case shows a comma
  // before the bracket named as such.
  expect_failure<Sample>(R"(["x",3,null,true,2,0])", {"trailing characters", 1, 20});
  expect_failure<Sample>(R"(["x",3,null,true,2,])", {"trailing comma", 1, 20});
}

TEST(JsonReadingRules, tuples_have_only_the_array_form) {
  EXPECT_EQ(expect_read<Pairing>("[true, [[1,2],[3,4]]]"),
            (Pairing{true, {std::array<float, 2>{1, 2}, std::array<float, 2>{3, 4}}}));
  // The keys match the member names, but a tuple has no keys, so the whole object is refused at
  // its first byte.
  expect_failure<Pairing>(R"({"open":true,"points":[]})", {"invalid type: map, expected a tuple of size 2", 1, 1});
  expect_failure<Pairing>("[true]", {"invalid length 1, expected a tuple of size 2", 1, 6});
  expect_failure<Pairing>("[true, [], 1]", {"trailing characters", 1, 12});
  expect_failure<Pairing>("[1, []]", {"invalid type: integer `1`, expected a boolean", 1, 2});
  // A plain `std::tuple` follows the same rules and wording as a record in tuple form.
  expect_failure<std::tuple<float, std::uint8_t>>("[1]", {"invalid length 1, expected a tuple of size 2", 1, 3});
}

TEST(JsonReadingRules, errors_print_message_and_position) {
  const auto got = json::read_document<std::uint8_t>("\n  256");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ErrorKind::InvalidValue);
  EXPECT_EQ(got.error().to_string(), "invalid value: integer `256`, expected u8 at line 2 column 3");
}

}  // namespace
