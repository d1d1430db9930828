// The show's score as the town hall loads it: the built-in score, colour
// conversion and the checks that keep the scheduling's divisions and
// indices in range.

#include <gtest/gtest.h>

#include <cmath>

#include "fw/testing/fatal.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/scenery/show_score.hpp"

namespace kelvo::game::shahrdari {
namespace {

// Loads small JSON scores through load_score and checks either the resulting Score or the message
// the load stops with. The sRGB-to-linear curve is written out again in linear, so the expected
// colours do not come from the code under test. By default score_text gives a valid score, and a
// case replaces just the values it needs to break. A Score already in memory goes to score_fault
// instead, which returns the reason as text rather than stopping.
float linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// A small valid score with the given palettes and changes to its numbers.
std::string score_text(const std::string& palettes = R"([["#fff", "#000", "#808080"]])",
                       const std::string& cycle = "48000", const std::string& pads = "[[0, 0], [5, 5]]",
                       const std::string& repeat_until = "1780000", const std::string& show_end = "84600000",
                       const std::string& cue_pad = "1") {
  // With the defaults the show lasts 84600000 - 82800000 = 1800000 ms, so the finale cue at
  // 1780000 falls inside it. The second number of a cue is its pad: cue_pad changes the main cue
  // while the finale cue stays on pad 0, and with two pads the default 1 is the last valid index.
  return R"({"tower": [1, 2, 3], "showStart": 82800000, "showEnd": )" + show_end + R"(, "cycle": )" + cycle +
         R"(, "repeatUntil": )" + repeat_until + R"(, "visibilityRange": 6500, "pads": )" + pads +
         R"(, "palettes": )" + palettes + R"(, "cues": [[0, )" + cue_pad +
         R"(, 1, 2, 150, 30, 0, 0]], "finale": [[1780000, 0, 1, 2, 150, 30, 0, 0]]})";
}

TEST(ShowScore, builtin_score_loads_with_linear_palettes) {
  const Score score = default_score();
  EXPECT_EQ(score.cues.size(), 77u);
  ASSERT_EQ(score.linear_palettes.size(), score.palettes.size());
  // "#ffb849"
  const fw::LinearRgba c = score.linear_palettes[0][0];
  EXPECT_FLOAT_EQ(c.red, 1.0f);
  // 0xb8 is 184 and 0x49 is 73. Converted they are about 0.48 and 0.07, well away from the raw
  // 0.72 and 0.29, so a skipped conversion would fail here.
  EXPECT_NEAR(c.green, linear(184.0f / 255.0f), 1e-6f);
  EXPECT_NEAR(c.blue, linear(73.0f / 255.0f), 1e-6f);
  EXPECT_EQ(c.alpha, 1.0f);
  EXPECT_FALSE(score_fault(score).has_value());
}

// Short forms double each digit: in "#0f08" the alpha 8 becomes 0x88 = 136. Without alpha digits
// the alpha is 1. "0A0B0C" covers both branches of the curve, since 10/255 = 0.0392 lies on the
// straight part below 0.04045 and 11/255 = 0.0431 on the power part.
TEST(ShowScore, colours_of_three_four_six_and_eight_digits_with_or_without_a_sign) {
  struct Case {
    const char* text;
    float r, g, b, a;
  } cases[] = {
      {"#fff", 1.0f, 1.0f, 1.0f, 1.0f},
      {"f00", 1.0f, 0.0f, 0.0f, 1.0f},
      {"#0f08", 0.0f, 1.0f, 0.0f, 136.0f / 255.0f},
      {"#808080", linear(128.0f / 255.0f), linear(128.0f / 255.0f), linear(128.0f / 255.0f), 1.0f},
      {"0A0B0C", linear(10.0f / 255.0f), linear(11.0f / 255.0f), linear(12.0f / 255.0f), 1.0f},
      {"#ffffff40", 1.0f, 1.0f, 1.0f, 64.0f / 255.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Score score =
        load_score(score_text(std::string(R"([[")") + c.text + R"(", "#000", "#000"]])"));
    const fw::LinearRgba got = score.linear_palettes[0][0];
    EXPECT_NEAR(got.red, c.r, 1e-6f);
    EXPECT_NEAR(got.green, c.g, 1e-6f);
    EXPECT_NEAR(got.blue, c.b, 1e-6f);
    EXPECT_FLOAT_EQ(got.alpha, c.a);  // alpha is not converted
  }
}

// Length alone cannot reject all of these: "##fff" without its first sign and " fff" both have
// four characters, a valid count, so each character must be checked as a hex digit too. The bad
// colour stands second, behind a valid one.
TEST(ShowScore, a_bad_colour_stops_with_its_message) {
  for (const char* bad : {"#ff", "#fffff", "#ggg", "", "##fff", "#ff00ff00ff", " fff"}) {
    SCOPED_TRACE(bad);
    EXPECT_FATAL(load_score(score_text(std::string(R"([["#fff", ")") + bad + R"(", "#000"]])")),
                 "valid firework color");
  }
}

// The repeat end counts from the start of the show, so its limit is 1800000 - 6800 = 1793200 and
// 1793201 fails. The largest 32-bit value is tried because adding 6800 to it in 32 bits would wrap
// to 6799 and look small. A showEnd of 6000 does the same for subtraction, where an unsigned
// result would wrap to a huge limit.
TEST(ShowScore, unreadable_or_unplayable_scores_stop_with_the_cues_message) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "{"},
      {"trailing text", score_text() + " x"},
      {"a cue of seven numbers", R"({"tower": [1, 2, 3], "showStart": 1, "showEnd": 2, "cycle": 3, "repeatUntil": 0,
          "visibilityRange": 1, "pads": [], "palettes": [], "cues": [[0, 0, 0, 0, 0, 0, 0]], "finale": []})"},
      {"a missing key", R"({"tower": [1, 2, 3]})"},
      {"cycle 0", score_text(R"([["#fff", "#000", "#000"]])", "0")},
      {"no pads", score_text(R"([["#fff", "#000", "#000"]])", "48000", "[]", "1780000", "84600000", "0")},
      {"no palettes", score_text("[]")},
      {"a cue's pad at the pad count", score_text(R"([["#fff", "#000", "#000"]])", "48000", "[[0, 0], [5, 5]]",
                                                  "1780000", "84600000", "2")},
      {"a repeat end after showEnd - 6800", score_text(R"([["#fff", "#000", "#000"]])", "48000",
                                                       "[[0, 0], [5, 5]]", "1793201")},
      {"a repeat end past 2^32", score_text(R"([["#fff", "#000", "#000"]])", "48000", "[[0, 0], [5, 5]]",
                                            "4294967295")},
      {"showEnd below the margin", score_text(R"([["#fff", "#000", "#000"]])", "48000", "[[0, 0], [5, 5]]", "0",
                                              "6000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FATAL((void)load_score(c.text), "valid Shahrdari firework cues");
  }
  // The edge itself plays: repeat end exactly at showEnd - 6800.
  EXPECT_NO_FATAL_FAILURE((void)load_score(score_text(R"([["#fff", "#000", "#000"]])", "48000", "[[0, 0], [5, 5]]",
                                                      "1793200")));
  EXPECT_EQ(load_score(score_text(R"([["#fff", "#000", "#000"]])", "48000", "[[0, 0], [5, 5]]", "1793200"))
                .repeat_until_ms,
            1793200u);
}

TEST(ShowScore, faults_name_the_failing_value) {
  Score s = default_score();
  EXPECT_FALSE(score_fault(s).has_value());
  // The built-in score has 11 pads, so 11 is one past the last index. The cue number in the
  // message counts from 0, like the vector.
  s.finale[3].pad = 11;
  EXPECT_EQ(score_fault(s), std::optional<std::string>("finale cue 3 uses pad 11 of 11"));
  // Starts again from a good score, so the bad pad cannot be the fault reported for the zero
  // cycle.
  s = default_score();
  s.cycle_ms = 0;
  EXPECT_EQ(score_fault(s), std::optional<std::string>("cycle is 0"));
}

}  // namespace
}  // namespace kelvo::game::shahrdari
