/*
 * Pins the exact numbers that the wardrobe's small records and pure helpers hand to the rest of
 * the program. Each test builds its own input and shares no state, so they can run in any order.
 * Expected values are literals, so a changed default or tuning constant fails here first.
 */
#include <gtest/gtest.h>

#include "kelvo/digitaltwin/apparel/garment_cloth.hpp"
#include "kelvo/digitaltwin/apparel/wardrobe_meshes.hpp"

namespace kelvo::apparel {
namespace {

TEST(WardrobeRecords, status_sums_the_entries_and_their_cloth_particles) {
  WardrobeMeshes meshes;
  // With no entries the result must equal a default status, even though 255 is passed as the tier.
  EXPECT_EQ(status_of(meshes, 255), WardrobeStatus{});
  WardrobeSlotMesh top;
  top.triangles = 1200;
  top.cloth.emplace();
  top.cloth->particles.resize(40);
  WardrobeSlotMesh shoes;
  shoes.triangles = 300;
  // Slots 0 and 3 leave a gap, so the count of 2 cannot come from the highest slot used.
  meshes.slots[0] = std::move(top);
  meshes.slots[3] = std::move(shoes);
  const WardrobeStatus status = status_of(meshes, 1);
  EXPECT_EQ(status.garments, 2u);
  EXPECT_EQ(status.garment_triangles, 1500u);
  EXPECT_EQ(status.cloth_particles, 40u);
  EXPECT_EQ(status.cloth_displacement, 0.0f);
  EXPECT_EQ(status.tier, 1u);
}

TEST(WardrobeRecords, quality_follows_the_tier) {
  using garments::QualityTier;
  // Smoothing starts at Balanced, while the finest flag is set for Ultra alone.
  const struct {
    QualityTier tier;
    std::uint32_t segments, rings;
    bool detailed, ultra;
  } cases[] = {{QualityTier::Eco, 12, 6, false, false},
               {QualityTier::Balanced, 20, 10, true, false},
               {QualityTier::Power, 28, 16, true, false},
               {QualityTier::Ultra, 40, 24, true, true}};
  for (const auto& c : cases) {
    const GarmentQuality q = GarmentQuality::for_tier(c.tier);
    EXPECT_EQ(q.segments, c.segments);
    EXPECT_EQ(q.rings, c.rings);
    EXPECT_EQ(q.smooth, c.detailed);
    EXPECT_EQ(q.finest, c.ultra);
  }
}

TEST(ClothModel, defaults_and_shared_values) {
  // A body binding follows only the body.
  const ClothBinding body = ClothBinding::body(7, {0.1f, 1.0f, 0.0f}, 0.5f);
  EXPECT_TRUE(body.is_body_binding());
  EXPECT_EQ(body.follow, 1.0f);
  EXPECT_EQ(body.particles, (std::array<std::uint64_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(body.share, ClothShare::None);
  EXPECT_EQ(static_cast<std::uint64_t>(ClothShare::None), ~std::uint64_t{0});

  EXPECT_EQ(GarmentCloth::refit_leg_inflation(0), 0.034f);
  EXPECT_EQ(GarmentCloth::refit_leg_inflation(4), 0.018f);
  // A default particle is pinned, and a positive inverse mass frees it.
  EXPECT_TRUE(ClothParticle{}.pinned());
  ClothParticle free;
  free.inverse_mass = 0.5f;
  EXPECT_FALSE(free.pinned());

  // The edges are +x and +y, whose cross product is +z; swapping the pairs would flip the sign.
  EXPECT_EQ(ClothQuad::rest_normal_of({0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}), (fw::Vec3{0, 0, 1}));
  // Parallel edges give no usable normal.
  EXPECT_EQ(ClothQuad::rest_normal_of({0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {2, 0, 0}), (fw::Vec3{0, 0, 0}));

  // Length is 0.465 - 0.098 = 0.367; the height range adds the radius plus 0.036 at both ends,
  // giving 0.012 to 0.551.
  const LimbCapsule shin = LimbCapsule::between({0.1f, 0.465f, 0.0f}, {0.1f, 0.098f, 0.0f}, 0.05f);
  EXPECT_FLOAT_EQ(shin.length, 0.367f);
  EXPECT_FLOAT_EQ(shin.min_y, 0.098f - 0.05f - 0.036f);
  EXPECT_FLOAT_EQ(shin.max_y, 0.465f + 0.05f + 0.036f);

  EXPECT_EQ(wind_of(nullptr), (fw::Vec3{0, 0, 0}));
  const WardrobeWind wind{{1.0f, 0.0f, 2.0f}};
  EXPECT_EQ(wind_of(&wind), (fw::Vec3{1.0f, 0.0f, 2.0f}));
}

}  // namespace
}  // namespace kelvo::apparel
