/*
 * Pins the exact text that display, debug and format give for floats, containers, records and
 * enums. A type joins in through fw_display and fw_debug overloads in its own namespace, or
 * through FW_ENUM_NAMES. Containers print their elements in debug form, so the float rules fixed
 * by the first table show up again inside vectors, tuples and structs.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fw/core/text.hpp"

namespace demo {
enum class Msaa { Off, Sample2, Sample4 = 4, Sample8 = 8 };
// The values jump from 1 to 4, so a name belongs to its enumerator's value and not to its place in
// the list. enum_count gives 4 for the names listed, not the highest value.
FW_ENUM_NAMES(Msaa, Off, Sample2, Sample4, Sample8)

struct Settings {
  float exposure = 1.0f;
  std::string name;
  std::optional<int> layer;
};
// Found by argument-dependent lookup, so it has to stay in the same namespace as Settings.
inline void fw_debug(std::string& out, const Settings& s) {
  fw::DebugStruct(out, "Settings").field("exposure", s.exposure).field("name", s.name).field("layer", s.layer).finish();
}

struct Meters {
  double value;
};
// Appends to `out` and does not assign, so text already written there is kept.
inline void fw_display(std::string& out, const Meters& m) { out += fw::display(m.value) + " m"; }
inline void fw_debug(std::string& out, const Meters& m) { fw::DebugTuple(out, "Meters").field(m.value).finish(); }
}  // namespace demo

namespace {

// `value` is narrowed to float when `is_f32` is set, because the shortest digits depend on the
// width: 0.1f gives 0.1, but the same float widened to double would need 0.10000000149011612.
struct FloatCase {
  double value;
  bool is_f32;
  const char* display;
  const char* debug;
};

TEST(TextForms, float_display_and_debug_table) {
  const double inf = std::numeric_limits<double>::infinity();
  // Display spells out every digit, while debug adds .0 to whole numbers and uses an exponent for
  // very large or small ones. The pairs 9999999999999998 and 1e16, and 0.0001 and 0.00001, sit on
  // either side of the two switches. Negative zero keeps its sign in both forms.
  const FloatCase cases[] = {
      {1.0, true, "1", "1.0"},
      {0.1, true, "0.1", "0.1"},
      {0.00001, true, "0.00001", "1e-5"},
      {0.0001, true, "0.0001", "0.0001"},
      {1.5, false, "1.5", "1.5"},
      {-2.25, false, "-2.25", "-2.25"},
      {1e16, false, "10000000000000000", "1e16"},
      {1.5e16, false, "15000000000000000", "1.5e16"},
      {9999999999999998.0, false, "9999999999999998", "9999999999999998.0"},
      {1e20, true, "100000000000000000000", "1e20"},
      {0.0, false, "0", "0.0"},
      {-0.0, false, "-0", "-0.0"},
      {inf, false, "inf", "inf"},
      {-inf, true, "-inf", "-inf"},
      {std::nan(""), false, "NaN", "NaN"},
      {16777216.0, true, "16777216", "16777216.0"},
      {0.3, true, "0.3", "0.3"},
      {1.0 / 3.0, false, "0.3333333333333333", "0.3333333333333333"},
      {2.5e-7, false, "0.00000025", "2.5e-7"},
  };
  for (const auto& c : cases) {
    if (c.is_f32) {
      const float f = static_cast<float>(c.value);
      EXPECT_EQ(fw::display(f), c.display) << c.value;
      EXPECT_EQ(fw::debug(f), c.debug) << c.value;
    } else {
      EXPECT_EQ(fw::display(c.value), c.display) << c.value;
      EXPECT_EQ(fw::debug(c.value), c.debug) << c.value;
    }
  }
}

TEST(TextForms, display_of_float_reads_back_exactly) {
  // Includes the largest finite float, the smallest normal one and the smallest subnormal, where a
  // lost digit or a wrong exponent would read back as another value.
  for (float f : {0.1f, 1.0f / 3.0f, 123456.789f, 1e-30f, 3.4028235e38f, 1.17549435e-38f, 1e-45f}) {
    const std::string text = fw::display(f);
    float back = 0.0f;
    // The return value can be ignored: on failure `back` stays 0, which equals none of the inputs.
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, f) << text;
    EXPECT_EQ(fw::display(f).find('e'), std::string::npos);
  }
}

TEST(TextForms, debug_forms_of_containers_records_and_strings) {
  EXPECT_EQ(fw::debug(std::optional<int>(3)), "Some(3)");
  EXPECT_EQ(fw::debug(std::optional<int>()), "None");
  EXPECT_EQ(fw::debug(std::vector<int>{1, 2}), "[1, 2]");
  EXPECT_EQ(fw::debug(std::vector<float>{}), "[]");
  EXPECT_EQ(fw::debug(std::make_tuple(1, 2.0f, std::string("a"))), "(1, 2.0, \"a\")");
  // The trailing comma tells a tuple of one from a value in parentheses.
  EXPECT_EQ(fw::debug(std::make_tuple(1)), "(1,)");
  // Quotes, backslashes and newlines get short escapes; a control character without one is written
  // as its hex code in braces.
  EXPECT_EQ(fw::debug(std::string("a\"b\\c\n\x01")), "\"a\\\"b\\\\c\\n\\u{1}\"");
  EXPECT_EQ(fw::display(std::string("plain")), "plain");
  EXPECT_EQ(fw::debug(true), "true");
  EXPECT_EQ(fw::debug('x'), "'x'");
  EXPECT_EQ(fw::debug(std::map<std::string, int>{{"a", 1}, {"b", 2}}), "{\"a\": 1, \"b\": 2}");
  EXPECT_EQ(fw::debug(demo::Settings{.exposure = 2.0f, .name = "day", .layer = 4}),
            "Settings { exposure: 2.0, name: \"day\", layer: Some(4) }");
  EXPECT_EQ(fw::debug(demo::Meters{3.0}), "Meters(3.0)");
  EXPECT_EQ(fw::display(demo::Meters{3.0}), "3 m");
  EXPECT_EQ(fw::debug(std::vector<std::optional<demo::Meters>>{demo::Meters{0.5}, std::nullopt}),
            "[Some(Meters(0.5)), None]");
}

TEST(TextForms, enum_names_both_ways) {
  EXPECT_EQ(fw::display(demo::Msaa::Sample4), "Sample4");
  EXPECT_EQ(fw::debug(demo::Msaa::Off), "Off");
  EXPECT_EQ(fw::enum_from_name<demo::Msaa>("Sample8"), demo::Msaa::Sample8);
  EXPECT_EQ(fw::enum_from_name<demo::Msaa>("Sample16"), std::nullopt);
  EXPECT_EQ(fw::enum_count<demo::Msaa>(), 4u);
}

TEST(TextForms, format_applies_framework_float_rules) {
  // A plain {} takes the display form, so 0.00001f shows no exponent, while an explicit precision
  // still applies.
  EXPECT_EQ(fw::format("v={} w={:.2f}", 0.00001f, 1.0 / 3.0), "v=0.00001 w=0.33");
  EXPECT_EQ(fw::format("{} {} {}", demo::Meters{2.0}, demo::Msaa::Sample2, 7), "2 m Sample2 7");
  EXPECT_EQ(fmt::format("{}", fw::as_debug(std::optional<float>(1.0f))), "Some(1.0)");
}

}  // namespace
