/*
 * Checks how impact kinds are chosen: automatically from a part kind, or from a fixed kind
 * adjusted by the part's surface response.
 */
#include "kelvo/game/impact_surfaces/impact_surface.hpp"

#include <gtest/gtest.h>

namespace kelvo::game::impact_surfaces {
namespace {

TEST(ImpactKind, automatic_table_by_part_kind) {
  // An empty entry means the part kind gets no impact kind at all.
  const std::optional<std::uint8_t> expected[26] = {0, 9, 0, 4, 2, std::nullopt, 0, 0, 8, 1, 0, 3, 6,
                                                    4, 4, 5, std::nullopt, 4, 9, 0, 4, 0, 0, 4, 0, 0};
  for (std::uint64_t kind = 0; kind < 26; ++kind)
    EXPECT_EQ(automatic_impact_kind(kind, 0), expected[kind]) << kind;
  EXPECT_EQ(automatic_impact_kind(0, 2), 6);  // 0.5 is at least 0.45
  EXPECT_EQ(automatic_impact_kind(0, 1), 0);
  EXPECT_EQ(part_impact_kind(AUTOMATIC_IMPACT, 5, 0, nullptr), std::nullopt);
}

TEST(ImpactKind, fixed_kind_follows_the_response) {
  using render_assets::SurfaceResponse;
  // Each case starts from fixed kind 3, so only the response decides the result. Against the
  // opaque row, response_a of 0.3 instead of 0.1 turns 6 into 5, and part_metallic of 0.2 instead
  // of 0.5 turns it into 7.
  struct Case {
    const char* what;
    SurfaceResponse r;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {"translucent", {.part_metallic = 0.5f, .response_a = 0.1f, .response_c = 0.95f}, 4},
      {"opaque, class 0, dull coat, metal", {.part_metallic = 0.5f, .response_a = 0.1f, .response_c = 0.99f}, 6},
      {"classed", {.part_metallic = 0.5f, .response_c = 1.0f, .class_ = 2}, 4},
      {"variant", {.part_metallic = 0.5f, .response_c = 1.0f, .variant = 1}, 4},
      {"coated", {.part_metallic = 0.5f, .response_a = 0.3f, .response_c = 1.0f}, 5},
      {"plastic", {.part_metallic = 0.2f, .response_a = 0.1f, .response_c = 1.0f}, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(part_impact_kind(3, 0, 0, &c.r), c.expected) << c.what;
  // Without a response the fixed kind comes back unchanged.
  EXPECT_EQ(part_impact_kind(3, 7, 0, nullptr), 3);
}

}  // namespace
}  // namespace kelvo::game::impact_surfaces
