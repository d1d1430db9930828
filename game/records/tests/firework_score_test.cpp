// The firework score and its eight-element cues.

#include <gtest/gtest.h>

#include "expect_read.hpp"
#include "kelvo/game/records/firework_score.hpp"

namespace kelvo::game::shahrdari {
namespace {

using testing::col;
using testing::must_read;

const char* const KEYS_IN_ORDER = R"({
  "tower": [12.5, 40, -300.25],
  "showStart": 82800000,
  "showEnd": 84600000,
  "cycle": 48000,
  "repeatUntil": 1780000,
  "visibilityRange": 6500,
  "pads": [[0, 0], [10, -5]],
  "palettes": [["#ff0000", "#00ff00", "not a colour"]],
  "cues": [[0, 1, 12, -90, 115, 23, 4, 0]],
  "finale": [[1780000, 0, 100, 0, 264, 82, 0, 5]]
}
)";

// The values expected from the text above. The final braces fill an eleventh member with its empty
// value, although the text form counts ten elements. Colours are kept as plain strings, so "not a
// colour" is accepted.
const Score WANT{{12.5f, 40.0f, -300.25f},
                 82800000,
                 84600000,
                 48000,
                 1780000,
                 6500.0f,
                 {{0, 0}, {10, -5}},
                 {{"#ff0000", "#00ff00", "not a colour"}},
                 {{0, 1, 12.0f, -90.0f, 115, 23.0f, 4, 0}},
                 {{1780000, 0, 100.0f, 0.0f, 264, 82.0f, 0, 5}},
                 {}};

// Replaces only the first occurrence and works on its own copy, so the caller's text stays whole.
// If from is not found, the expectation fails and replace then throws, because npos lies beyond
// the end.
std::string with(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(FireworkScore, reads_keys_in_any_order_and_the_array_form) {
  EXPECT_EQ(must_read<Score>(KEYS_IN_ORDER), WANT);
  const char* shuffled =
      R"({"finale":[[1780000,0,100,0,264,82,0,5]],"cues":[[0,1,12,-90,115,23,4,0]],"visibilityRange":6500.0,)"
      R"("palettes":[["#ff0000","#00ff00","not a colour"]],"pads":[[0,0],[10,-5]],"repeatUntil":1780000,)"
      R"("cycle":48000,"showEnd":84600000,"showStart":82800000,"tower":[12.5,40,-300.25],"extra":null})";
  // The unknown key extra is skipped, and 6500.0 gives the same float as 6500.
  EXPECT_EQ(must_read<Score>(shuffled), WANT);
  const char* array_form =
      R"([[12.5,40,-300.25],82800000,84600000,48000,1780000,6500,[[0,0],[10,-5]],)"
      R"([["#ff0000","#00ff00","not a colour"]],[[0,1,12,-90,115,23,4,0]],[[1780000,0,100,0,264,82,0,5]]])";
  EXPECT_EQ(must_read<Score>(array_form), WANT);
  // Zero times and empty lists are accepted; reading does not require the end to come after the
  // start.
  const Score empty_lists = must_read<Score>(
      R"({"tower":[0,0,0],"showStart":0,"showEnd":0,"cycle":0,"repeatUntil":0,"visibilityRange":0,)"
      R"("pads":[],"palettes":[],"cues":[],"finale":[]})");
  EXPECT_TRUE(empty_lists.pads.empty() && empty_lists.palettes.empty() && empty_lists.cues.empty() &&
              empty_lists.finale.empty());
  // The largest u32 still fits; one more is refused in the failure table.
  EXPECT_EQ(must_read<Score>(with(KEYS_IN_ORDER, "82800000", "4294967295")).show_start_ms, 4294967295u);
}

TEST(FireworkScore, failures) {
  const std::string text = KEYS_IN_ORDER;
  const std::string no_finale = with(text, ",\n  \"finale\": [[1780000, 0, 100, 0, 264, 82, 0, 5]]", "");
  const std::string no_tower = with(no_finale, "\"tower\": [12.5, 40, -300.25],", "");
  // Integer fields refuse even 82800000.0, while float fields accept whole numbers. A cue is a
  // tuple, so it has no object form. Its kind must fit in a u8, which makes 256 the first value
  // refused, and its pad in a u64, which rules out -1.
  testing::expect_failures<Score>({
      {"no finale", no_finale, {"missing field `finale`", 11, 1}},
      {"no tower nor finale", no_tower, {"missing field `tower`", 11, 1}},
      {"showStart too large", with(text, "82800000", "4294967296"),
       {"invalid value: integer `4294967296`, expected u32", 3, 16}},
      {"showStart negative", with(text, "82800000", "-1"), {"invalid value: integer `-1`, expected u32", 3, 16}},
      {"showStart with fraction", with(text, "82800000", "82800000.0"),
       {"invalid type: floating point `82800000.0`, expected u32", 3, 16}},
      {"cue of seven", with(text, "[0, 1, 12, -90, 115, 23, 4, 0]", "[0, 1, 12, -90, 115, 23, 4]"),
       {"invalid length 7, expected a tuple of size 8", 10, 38}},
      {"cue of nine", with(text, "[0, 1, 12, -90, 115, 23, 4, 0]", "[0, 1, 12, -90, 115, 23, 4, 0, 9]"),
       {"trailing characters", 10, 43}},
      {"cue as object", with(text, "[0, 1, 12, -90, 115, 23, 4, 0]", "{\"t\": 0}"),
       {"invalid type: map, expected a tuple of size 8", 10, 12}},
      {"kind 256", with(text, "23, 4, 0]", "23, 256, 0]"), {"invalid value: integer `256`, expected u8", 10, 37}},
      {"pad -1", with(text, "[0, 1, 12,", "[0, -1, 12,"), {"invalid value: integer `-1`, expected u64", 10, 16}},
      {"palette of two", with(text, ", \"not a colour\"", ""), {"invalid length 2, expected an array of length 3", 9, 37}},
      {"tower of two", with(text, "[12.5, 40, -300.25]", "[12.5, 40]"),
       {"invalid length 2, expected an array of length 3", 2, 21}},
      {"short array form", "[[0,0,0],1,2]", {"invalid length 3, expected struct Score with 10 elements", 1, 13}},
      {"null", "null", {"invalid type: null, expected struct Score", 1, 1}},
  });
  // Element 2 written as an integer reads as the same float.
  EXPECT_EQ(must_read<Score>(text).cues.at(0).param_a, 12.0f);
}

}  // namespace
}  // namespace kelvo::game::shahrdari
