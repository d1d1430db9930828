// The river layout: channels and two-element bridge rows.

#include <gtest/gtest.h>

#include "expect_read.hpp"
#include "kelvo/game/records/river_layout.hpp"

namespace kelvo::game::rivers {
namespace {

using testing::must_read;

TEST(RiverLayout, reads_object_and_array_forms) {
  // Holds a channel of four points, an empty one and one with a single point, plus a bridge
  // without any deck points, so no minimum count applies at either level.
  const Layout want{{{{-7600.5f, 10952.0f}, {1.0f, 2.0f}, {3.0f, 4.0f}, {5.0f, 6.0f}}, {}, {{1.0f, 1.0f}}},
                    {{true, {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}}, {false, {}}}};
  const char* channels = R"([[[-7600.5,10952],[1,2],[3,4],[5,6]],[],[[1.0,1.0]]])";
  const char* bridges = R"([[true,[[0,0],[1,0],[1,1],[0,1]]],[false,[]]])";
  // The same two fragments are wrapped three ways. Object keys may come in either order with an
  // undeclared key between them, while the array form is fixed as channels, then bridges.
  EXPECT_EQ(must_read<Layout>(std::string(R"({"channels":)") + channels + R"(,"bridges":)" + bridges + "}"), want);
  EXPECT_EQ(must_read<Layout>(std::string(R"({"bridges":)") + bridges + R"(,"x":{},"channels":)" + channels + "}"),
            want);
  EXPECT_EQ(must_read<Layout>(std::string("[") + channels + "," + bridges + "]"), want);
  EXPECT_EQ(must_read<Layout>(R"({"channels":[],"bridges":[]})"), Layout{});
}

// Going through double first could round a long decimal twice and land on a neighbouring float.
// The f-suffixed literals convert straight from the decimal text, and EXPECT_EQ compares floats
// exactly, so a last-bit difference fails.
TEST(RiverLayout, coordinates_round_once_to_single_precision) {
  const Layout a = must_read<Layout>(R"({"channels":[[[10919,-16077]]],"bridges":[]})");
  const Layout b = must_read<Layout>(R"({"channels":[[[10919.0,-16077.000]]],"bridges":[]})");
  EXPECT_EQ(a, b);
  const Layout c = must_read<Layout>(R"({"channels":[[[1234.5678901234567891,-0.1234567890123456]]],"bridges":[]})");
  EXPECT_EQ(c.channels[0][0][0], 1234.5678901234567891f);
  EXPECT_EQ(c.channels[0][0][1], -0.1234567890123456f);
}

TEST(RiverLayout, failures) {
  // The layout itself may be an object or an array, but a bridge row only an array. Too few
  // elements are reported at the closing bracket, too many at the first extra one: in the bridge
  // of three, the 0 at column 36. An empty object names channels, the first declared member.
  // "[[]]" is an array form with one element, hence length 1.
  testing::expect_failures<Layout>({
      {"no bridges", R"({"channels":[]})", {"missing field `bridges`", 1, 15}},
      {"no channels first", R"({})", {"missing field `channels`", 1, 2}},
      {"channels twice", R"({"channels":[],"channels":[]})", {"duplicate field `channels`", 1, 16}},
      {"bridge as object", R"({"channels":[],"bridges":[{"flag":true,"deck":[]}]})",
       {"invalid type: map, expected a tuple of size 2", 1, 27}},
      {"bridge of one", R"({"channels":[],"bridges":[[true]]})", {"invalid length 1, expected a tuple of size 2", 1, 32}},
      {"bridge of three", R"({"channels":[],"bridges":[[true,[],0]]})", {"trailing characters", 1, 36}},
      {"bridge flag 1", R"({"channels":[],"bridges":[[1,[]]]})", {"invalid type: integer `1`, expected a boolean", 1, 28}},
      {"point of three", R"({"channels":[[[1,2,3]]],"bridges":[]})", {"trailing characters", 1, 20}},
      {"point of one", R"({"channels":[[[1]]],"bridges":[]})", {"invalid length 1, expected an array of length 2", 1, 17}},
      {"channels null", R"({"channels":null,"bridges":[]})", {"invalid type: null, expected a sequence", 1, 13}},
      {"short array form", R"([[]])", {"invalid length 1, expected struct Layout with 2 elements", 1, 4}},
      {"string", R"("rivers")", {"invalid type: string \"rivers\", expected struct Layout", 1, 1}},
      {"trailing text", "{\"channels\":[],\"bridges\":[]}\n,", {"trailing characters", 2, 1}},
  });
}

}  // namespace
}  // namespace kelvo::game::rivers
