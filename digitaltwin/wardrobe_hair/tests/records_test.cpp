/*
 * Checks what the hair guide and record code promises: which guide changes count as movement, and
 * which default and numeric values the hair records carry. Both tests work on plain values,
 * without an app or world.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string_view>

#include "fw/core/type_path.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/fiber_mesh.hpp"
#include "kelvo/digitaltwin/human_hair/hair_material.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

using fw::Vec3;

// The cases sit on both sides of an inclusive limit: a shift of 0.00054 is still rest, while
// 0.00055 already counts as moved.
TEST(GuideMotion, threshold_counts_a_move_of_exactly_0_00055) {
  const groom::GuidePoints rest{{Vec3(0, 0, 0), Vec3(0, -0.02f, 0)}};
  struct Case {
    float dx;
    bool moved;
  };
  for (const Case c : {Case{0.0f, false}, Case{0.00054f, false}, Case{0.00055f, true}, Case{0.01f, true}}) {
    // A fresh copy for each case keeps the offsets from adding up.
    groom::GuidePoints now = rest;
    now[0][1].x += c.dx;
    EXPECT_EQ(groom::guides_moved(rest, now), c.moved) << c.dx;
  }
  // A changed guide or point count always counts as moved, so is a NaN.
  EXPECT_TRUE(groom::guides_moved(rest, {}));
  EXPECT_TRUE(groom::guides_moved(rest, {{Vec3(0, 0, 0)}}));
  groom::GuidePoints nan = rest;
  // Ordered comparisons with NaN are false, so a plain distance >= limit check would report no
  // movement here.
  nan[0][0].y = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(groom::guides_moved(rest, nan));
}

TEST(HairRecords, material_and_physics_records) {
  HairMaterial material;
  material.extension.sheen = fw::Vec4(0.3f, 0.2f, 0.1f, 1.0f);
  const std::string_view path = fw::type_path<HairMaterial>();
  EXPECT_NE(path.find("ExtendedMaterial<"), std::string_view::npos) << path;
  EXPECT_NE(path.find("HairSheen"), std::string_view::npos) << path;
  const hair_physics::HairGuideMotion motion;
  EXPECT_EQ(motion.status, hair_physics::HairGuideStatus::Rest);
  EXPECT_FALSE(motion.proxies.has_value());
  // The number is pinned as well as the name, so renumbering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(hair_physics::HairGuideStatus::NoHeadBone), 7);
  EXPECT_EQ(static_cast<int>(hair_physics::HairQuality::Ultra), 4);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
