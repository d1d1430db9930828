// Car-centre list and stand records.

#include <gtest/gtest.h>

#include "expect_read.hpp"
#include "kelvo/game/records/car_center.hpp"

namespace kelvo::game::car_centers {
namespace {

using testing::must_read;

// Object and array forms may be mixed within one list, and the result keeps the order of the text.
TEST(CarCenter, list_reads_in_document_order) {
  const auto list = read_car_center_list(
      R"([{"id":"squareGarage","at":[120,-45.5],"yaw":-1.5707963267948966},["north",[0.25,3],0]])");
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (CarCenter{"squareGarage", {120.0f, -45.5f}, -1.5707963267948966f}));
  EXPECT_EQ((*list)[1], (CarCenter{"north", {0.25f, 3.0f}, 0.0f}));
  // For a fixed-size array, a surplus element is reported where it starts (the 3 at column 22),
  // but a shortage at the closing bracket (column 19).
  testing::expect_failures<std::vector<CarCenter>>({
      {"at of three", R"([{"id":"a","at":[1,2,3],"yaw":0}])", {"trailing characters", 1, 22}},
      {"at of one", R"([{"id":"a","at":[1],"yaw":0}])", {"invalid length 1, expected an array of length 2", 1, 19}},
      {"yaw a string", R"([{"id":"a","at":[1,2],"yaw":"0"}])", {"invalid type: string \"0\", expected f32", 1, 29}},
      {"element a number", R"([1])", {"invalid type: integer `1`, expected struct CarCenter", 1, 2}},
      {"short array form", R"([["a",[1,2]]])", {"invalid length 2, expected struct CarCenter with 3 elements", 1, 12}},
      {"not a list", R"({"id":"a"})", {"invalid type: map, expected a sequence", 1, 1}},
  });
}

// An emission that is absent or null reads as no value, while [0,0,0] reads as a value that
// happens to be black. Code that merged the two would lose this difference.
TEST(CarCenter, finish_keeps_absent_emission_apart_from_black) {
  const Finish plain{{0.1f, 0.2f, 0.3f}, 0.0f, 0.5f, std::nullopt};
  EXPECT_EQ(must_read<Finish>(R"({"color":[0.1,0.2,0.3],"metallic":0,"roughness":0.5})"), plain);
  EXPECT_EQ(must_read<Finish>(R"({"color":[0.1,0.2,0.3],"metallic":0,"roughness":0.5,"emissive":null})"), plain);
  // In array form the null has to be written out; the same array cut to three elements is a
  // failure below.
  EXPECT_EQ(must_read<Finish>(R"([[0.1,0.2,0.3],0,0.5,null])"), plain);
  const Finish black = must_read<Finish>(R"({"color":[0.1,0.2,0.3],"metallic":0,"roughness":0.5,"emissive":[0,0,0]})");
  EXPECT_NE(black, plain);
  EXPECT_EQ(black.emissive, (Vec3{0, 0, 0}));
  // Components above 1 are kept as written, not clamped.
  EXPECT_EQ(must_read<Finish>(R"([[1,1,1],1,1,[1.12,0,0]])").emissive, (Vec3{1.12f, 0, 0}));
  // The doubled emissive is reported although color, metallic and roughness are missing too: the
  // second key is met at column 18, before the end of the object where missing fields are found.
  testing::expect_failures<Finish>({
      {"array of three", R"([[0,0,0],0,0])", {"invalid length 3, expected struct Finish with 4 elements", 1, 13}},
      {"no roughness", R"({"color":[0,0,0],"metallic":0})", {"missing field `roughness`", 1, 30}},
      {"emissive twice after null", R"({"emissive":null,"emissive":null})", {"duplicate field `emissive`", 1, 18}},
      {"emissive of two", R"({"emissive":[1,2]})", {"invalid length 2, expected an array of length 3", 1, 17}},
      {"a string", R"("f")", {"invalid type: string \"f\", expected struct Finish", 1, 1}},
  });
}

// An object may leave out repeat, front and at, which then become no value, false and the origin.
TEST(CarCenter, profile_defaults_and_failures) {
  EXPECT_EQ(must_read<Profile>(R"({"finish":2,"sides":12,"rings":[[0.1,0],[0.2,0.5]]})"),
            (Profile{2, 12, std::nullopt, false, {0, 0, 0}, {{0.1f, 0.0f}, {0.2f, 0.5f}}}));
  // Zero sides and an empty ring list are accepted: reading checks types and presence, not whether
  // the shape makes sense.
  EXPECT_EQ(must_read<Profile>(R"({"finish":0,"sides":0,"repeat":4,"front":true,"at":[1,2,3],"rings":[]})"),
            (Profile{0, 0, 4u, true, {1, 2, 3}, {}}));
  EXPECT_EQ(must_read<Profile>(R"([1,6,null,false,[0,0,0],[]])"), (Profile{1, 6, std::nullopt, false, {0, 0, 0}, {}}));
  // A short array fails at the first element that has no default. [0,6] stops at repeat and
  // reports length 2, while [0,6,4] passes over front and at and stops at rings, reporting 5.
  testing::expect_failures<Profile>({
      {"no rings", R"({"finish":0,"sides":6})", {"missing field `rings`", 1, 22}},
      {"repeat twice after null", R"({"repeat":null,"repeat":4})", {"duplicate field `repeat`", 1, 16}},
      {"finish written 1.0", R"({"finish":1.0})", {"invalid type: floating point `1.0`, expected u64", 1, 11}},
      {"finish -1", R"({"finish":-1})", {"invalid value: integer `-1`, expected u64", 1, 11}},
      // Ends after repeat: front and at take their defaults, rings is missing.
      {"array ends after repeat", R"([0,6,4])", {"invalid length 5, expected struct Profile with 6 elements", 1, 7}},
      {"array ends before repeat", R"([0,6])", {"invalid length 2, expected struct Profile with 6 elements", 1, 5}},
      {"array of seven", R"([0,6,4,true,[0,0,0],[],1])", {"trailing characters", 1, 24}},
      {"ring of three", R"({"finish":0,"sides":6,"rings":[[1,2,3]]})", {"trailing characters", 1, 37}},
  });
}

// Unlike in a profile, repeat is required in a stroke. The innermost fault is the one reported:
// the point [1,2] fails at its own closing bracket, column 16.
TEST(CarCenter, stroke_and_stand) {
  EXPECT_EQ(must_read<Stroke>(R"({"finish":3,"repeat":4,"radius":0.011,"points":[[0,1,2],[3,4,5]]})"),
            (Stroke{3, 4, 0.011f, {{0, 1, 2}, {3, 4, 5}}}));
  testing::expect_failures<Stroke>({
      {"no repeat", R"({"finish":3,"radius":1,"points":[]})", {"missing field `repeat`", 1, 35}},
      {"array of three", R"([0,4,0.02])", {"invalid length 3, expected struct Stroke with 4 elements", 1, 10}},
      {"point of two", R"([0,4,0.02,[[1,2]]])", {"invalid length 2, expected an array of length 3", 1, 16}},
  });
  // All three lists may be empty, but leaving out the strokes key is an error, as the first
  // failure below shows.
  EXPECT_EQ(must_read<Stand>(R"({"finishes":[],"profiles":[],"strokes":[]})"), Stand{});
  testing::expect_failures<Stand>({
      {"no strokes", R"({"finishes":[],"profiles":[]})", {"missing field `strokes`", 1, 29}},
      {"nested type", R"({"finishes":[3]})", {"invalid type: integer `3`, expected struct Finish", 1, 14}},
      {"short array form", R"([[],[]])", {"invalid length 2, expected struct Stand with 3 elements", 1, 7}},
  });
}

// Reads one stand with both kinds of line end, then breaks a number in the CRLF copy to check the
// reported position.
TEST(CarCenter, stand_with_crlf_line_ends_reads_like_lf) {
  const std::string lf =
      "{\n  \"finishes\": [\n    {\"color\": [1, 0.5, 0], \"metallic\": 0.2, \"roughness\": 0.4, \"emissive\": [1.12, 1, 0.8]}\n"
      "  ],\n  \"profiles\": [\n    {\"finish\": 0, \"sides\": 16, \"repeat\": 4, \"front\": true, \"at\": [0, 1, 0],\n"
      "     \"rings\": [[0.1, 0], [0.1, 0.5], [0, 0.6]]}\n  ],\n  \"strokes\": [\n"
      "    {\"finish\": 0, \"repeat\": 4, \"radius\": 0.027, \"points\": [[0, 0, 0], [0, 1, 0]]}\n  ]\n}\n";
  std::string crlf;
  for (char c : lf) {
    // Puts a carriage return before each line feed and leaves everything else alone, so both texts
    // carry the same values.
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  const auto a = read_stand(lf);
  const auto b = read_stand(crlf);
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  ASSERT_TRUE(b.has_value()) << b.error().to_string();
  // Carriage returns count as whitespace between tokens and must leave no trace in the values.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->profiles.at(0).rings.size(), 3u);
  // Positions count lines by line feed in both.
  const auto broken = read_stand(std::string(crlf).replace(crlf.find("0.027"), 5, "\"x\"  "));
  ASSERT_FALSE(broken.has_value());
  // The stroke stands on the tenth line, after nine CRLF pairs; counting both characters of a pair
  // would give 19. The replacement is padded to the five characters of 0.027 and starts in the
  // same place, column 42.
  EXPECT_EQ(broken.error().line, 10u);
  EXPECT_EQ(broken.error().column, 42u);
}

}  // namespace
}  // namespace kelvo::game::car_centers
