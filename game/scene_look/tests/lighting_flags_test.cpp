// Command-line lighting flags: the flag matrix and the arguments that must
// never match.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/app/app.hpp"
#include "kelvo/game/scene_look/lighting_flags.hpp"

namespace kelvo::game {
namespace {

// One row of the flag table. The expected values are positional: the mode (0 for raylit, 1 for
// restir, 2 when nothing asks for either), then ray reconstruction, then dlss.
struct FlagCase {
  const char* name;
  std::vector<std::string> args;  // after the program path
  LightingFlags expected;
};

TEST(LightingFlags, flag_matrix) {
  // Restir wins over raylit in either order. Dlss or ray reconstruction without restir moves the
  // mode from 2 to 0, so dlss alone gives {0, 0, 1}. An argument counts only when it matches a
  // flag exactly, byte for byte, and repeats change nothing.
  const FlagCase cases[] = {
      {"no flag", {}, {2, 0, 0}},
      {"raylit", {"--raylit"}, {0, 0, 0}},
      {"restir", {"--restir"}, {1, 0, 0}},
      {"restir and raylit", {"--raylit", "--restir"}, {1, 0, 0}},
      {"dlss alone", {"--dlss"}, {0, 0, 1}},
      {"ray reconstruction", {"--ray-reconstruction"}, {0, 1, 0}},
      {"ray reconstruction with restir", {"--ray-reconstruction", "--restir"}, {1, 1, 0}},
      {"ray reconstruction with dlss", {"--dlss", "--ray-reconstruction"}, {0, 1, 1}},
      {"all three", {"--restir", "--ray-reconstruction", "--dlss"}, {1, 1, 1}},
      {"everything twice", {"--dlss", "--raylit", "--dlss", "--raylit"}, {0, 0, 1}},
      {"letter case", {"--DLSS", "--Raylit", "--RESTIR"}, {2, 0, 0}},
      {"value after equals", {"--dlss=1", "--raylit=true"}, {2, 0, 0}},
      {"prefix and suffix", {"--dls", "--dlss ", " --dlss", "--restir-x"}, {2, 0, 0}},
      {"invalid UTF-8", {std::string("--dlss\xff"), std::string("\xc3\x28"), std::string("--ray\x80lit")}, {2, 0, 0}},
      {"others ignored", {"--fullscreen", "map.ksp", "--restir"}, {1, 0, 0}},
      {"empty argument", {""}, {2, 0, 0}},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser skips the first element, so each row needs a program path in front or its first
    // flag would be lost.
    std::vector<std::string> args{"/opt/kelvo/kelvo_game"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(parse_lighting_flags(args), c.expected);
  }
}

TEST(LightingFlags, program_path_is_never_a_flag) {
  const std::vector<std::string> only_path{"--raylit"};
  EXPECT_EQ(parse_lighting_flags(only_path), (LightingFlags{2, 0, 0}));
  const std::vector<std::string> none;
  EXPECT_EQ(parse_lighting_flags(none), (LightingFlags{2, 0, 0}));
  // Here --dlss stands in the path's place and is skipped, so the last value stays 0; only
  // --raylit counts and gives mode 0.
  const std::vector<std::string> path_and_flag{"--dlss", "--raylit"};
  EXPECT_EQ(parse_lighting_flags(path_and_flag), (LightingFlags{0, 0, 0}));
}

// The mode fills bits 0 to 7, ray reconstruction starts at bit 8 and dlss at bit 16, so {0, 0, 1}
// packs to 0x010000.
TEST(LightingFlags, packed_value_is_three_bytes_mode_lowest) {
  EXPECT_EQ((LightingFlags{2, 0, 0}).packed(), 0x000002u);
  EXPECT_EQ((LightingFlags{1, 1, 1}).packed(), 0x010101u);
  EXPECT_EQ((LightingFlags{0, 0, 1}).packed(), 0x010000u);
  EXPECT_FALSE((LightingFlags{0, 0, 0}).dlss_wanted());
  // Ray reconstruction needs DLSS as well, so either of the two flags is enough.
  EXPECT_TRUE((LightingFlags{0, 1, 0}).dlss_wanted());
  EXPECT_TRUE((LightingFlags{0, 0, 1}).dlss_wanted());
  EXPECT_FALSE((LightingFlags{2, 0, 0}).path_wanted());
}

TEST(LightingFlags, this_test_program_has_no_lighting_flag) {
  // The call without arguments looks at this process's own command line, so the test fails if the
  // runner passes a lighting flag.
  EXPECT_EQ(parse_lighting_flags(), (LightingFlags{2, 0, 0}));
}

TEST(LightingFlags, dlss_identifier_only_when_dlss_is_wanted) {
  // All three modes with both DLSS flags clear: the mode alone must not insert the identifier.
  for (const LightingFlags flags : {LightingFlags{2, 0, 0}, LightingFlags{0, 0, 0}, LightingFlags{1, 0, 0}}) {
    fw::App app;
    native_raylit::insert_dlss_resource(flags, app);
    EXPECT_FALSE(app.world().contains_resource<render::dlss::DlssProjectId>());
  }
  for (const LightingFlags flags : {LightingFlags{0, 0, 1}, LightingFlags{0, 1, 0}, LightingFlags{1, 1, 1}}) {
    // A new app for each set of flags, since a resource left from the previous round would hide a
    // missing insert.
    fw::App app;
    native_raylit::insert_dlss_resource(flags, app);
    ASSERT_TRUE(app.world().contains_resource<render::dlss::DlssProjectId>());
    EXPECT_EQ(app.world().resource<render::dlss::DlssProjectId>().id, native_raylit::DLSS_PROJECT_ID);
  }
  EXPECT_NE(native_raylit::DLSS_PROJECT_ID, fw::Uuid::nil());
}

}  // namespace
}  // namespace kelvo::game
