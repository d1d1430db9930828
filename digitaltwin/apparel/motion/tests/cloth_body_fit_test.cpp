// The body fit: body half-planes from the fit sections, the coat's stand-off
// over a top, and the joint attachments.

#include <gtest/gtest.h>

#include <numbers>
#include <random>

#include "cloth_fixture.hpp"
#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/trouser_leg_fit.hpp"

namespace kelvo::apparel {
namespace {

using testing::geometry_of;
using testing::PartShape;
using testing::RESPONSE;

// Index 0 gives the male body and 1 the female one. Heights written in the tests are male heights
// unless they are scaled.
const FitBody MALE = garments::fit::fit_body(0, {0.0f, 1.589f, 0.048f});
const FitBody FEMALE = garments::fit::fit_body(1, {0.0f, 1.538f, 0.043f});
// The normal points up while the fitted normals checked below are horizontal, and the offset
// exceeds any gap used with it. Getting either value back unchanged therefore shows that no
// section was applied.
constexpr ClothPlane START{{0.0f, 1.0f, 0.0f}, 0.5f};

// Each case lies outside the height band of its region, above or below, except the last: the Other
// region has no section at any height.
TEST(ClothBodyFit, heights_and_regions_without_a_section_keep_their_plane) {
  const struct {
    ClothRegion region;
    fw::Vec3 rest;
  } cases[] = {{ClothRegion::Body, {0.1f, 1.37f, 0.1f}}, {ClothRegion::Body, {0.1f, 0.24f, 0.1f}},
               {ClothRegion::Leg, {0.1f, 0.08f, 0.1f}},  {ClothRegion::Leg, {0.1f, 0.7f, 0.1f}},
               {ClothRegion::Other, {0.1f, 1.0f, 0.1f}}};
  for (const auto& c : cases) {
    const ClothPlane plane = cloth_body_plane(MALE, c.region, RIGHT_SIDE, c.rest, START, {});
    EXPECT_EQ(plane.normal, START.normal) << c.rest.y;
    EXPECT_EQ(plane.offset, START.offset) << c.rest.y;
  }
  // A female body scales the height: 1.33 m reads as 1.371 m, past the torso band.
  EXPECT_EQ(cloth_body_plane(FEMALE, ClothRegion::Body, 0.0f, {0.1f, 1.33f, 0.1f}, START, {}).offset, START.offset);
  // The male body at the same 1.33 m is still inside the torso band, so its plane is refitted.
  // This shows that the female result comes from the scaling and not from the height itself.
  EXPECT_NE(cloth_body_plane(MALE, ClothRegion::Body, 0.0f, {0.1f, 1.33f, 0.1f}, START, {}).offset, START.offset);
}

// The fitted normal points from the section's centre out to the particle, and the offset is the
// gap to the outline less a margin of 0.004, never below zero.
TEST(ClothBodyFit, the_section_centre_keeps_its_plane_and_an_inside_point_gets_no_room) {
  const garments::BodyOutline s = garments::fit::body_outline_at(MALE, 1.0f);
  const float cz = (s.back_z + s.front_z) / 2.0f;
  // At the exact centre no outward direction exists, so the incoming plane is kept instead of one
  // with a zero normal.
  const ClothPlane centre = cloth_body_plane(MALE, ClothRegion::Body, 0.0f, {0.0f, 1.0f, cz}, START, {});
  EXPECT_EQ(centre.normal, START.normal);
  EXPECT_EQ(centre.offset, START.offset);

  // Halfway out to the side the particle is inside the body. The gap would be negative, so the
  // offset stops at 0, but the normal is still fitted and points along +x.
  const fw::Vec3 inside{0.5f * s.half_width, 1.0f, cz};
  const ClothPlane in = cloth_body_plane(MALE, ClothRegion::Body, 0.0f, inside, START, {});
  EXPECT_EQ(in.offset, 0.0f);
  EXPECT_EQ(in.normal, (fw::Vec3{1.0f, 0.0f, 0.0f}));

  const fw::Vec3 outside{s.half_width + 0.05f, 1.0f, cz};
  const ClothPlane out = cloth_body_plane(MALE, ClothRegion::Body, 0.0f, outside, START, {});
  // The gap of 0.05 less the margin leaves 0.046, which is smaller than the starting 0.5 and so
  // replaces it.
  EXPECT_NEAR(out.offset, 0.05f - 0.004f, 1e-4f);

  const garments::LegSection leg = garments::fit::body_section_at(MALE, 0.4f, LEFT_SIDE);
  // The point lies 0.03 in front of the left shin. The leg section uses the same margin, which
  // gives 0.03 - 0.004 = 0.026.
  const ClothPlane shin = cloth_body_plane(MALE, ClothRegion::Leg, LEFT_SIDE,
                                           {leg.centre_x, 0.4f, leg.centre_z + leg.radius_z + 0.03f}, START, {});
  EXPECT_NEAR(shin.normal.z, 1.0f, 1e-5f);
  EXPECT_NEAR(shin.offset, 0.026f, 1e-4f);
}

// A random sweep over both bodies and four regions. The fit may only tighten the offset it is
// given, and may never turn it negative.
TEST(ClothBodyFit, offsets_only_ever_shrink) {
  std::mt19937 rng(7);
  // The ranges reach well past the body on all sides and down to the floor, so the samples fall
  // inside sections, outside them and at heights that have none.
  std::uniform_real_distribution<float> x(-0.4f, 0.4f), y(0.0f, 1.6f), z(-0.3f, 0.3f), o(0.0f, 0.1f);
  const ClothRegion regions[] = {ClothRegion::Body, ClothRegion::Leg, ClothRegion::Sleeve, ClothRegion::Other};
  for (int k = 0; k < 2000; ++k) {
    const ClothPlane start{{0.0f, 0.0f, 1.0f}, o(rng)};
    const fw::Vec3 p{x(rng), y(rng), z(rng)};
    // A top is present in every sample, so its bulk is subtracted as well and the lower bound of
    // zero is tested under the larger reduction.
    const ClothUnderLayer under{true, 0.9f, 1.2f, 0.6f};
    // The counter picks body and region together: even values pair FEMALE with Body or Sleeve, odd
    // values pair MALE with Leg or Other. Negative x is the right side.
    const ClothPlane plane = cloth_body_plane(k % 2 ? MALE : FEMALE, regions[k % 4], p.x < 0 ? RIGHT_SIDE : LEFT_SIDE,
                                              p, start, under);
    EXPECT_LE(plane.offset, start.offset) << k;
    EXPECT_GE(plane.offset, 0.0f) << k;
  }
}

// With a top underneath, the room left for the coat shrinks by the top's thickness, but only where
// the top actually covers the body.
TEST(ClothBodyFit, a_coat_over_a_top_stands_off_by_the_tops_bulk) {
  const garments::BodyOutline s = garments::fit::body_outline_at(MALE, 1.0f);
  const float cz = (s.back_z + s.front_z) / 2.0f;
  const fw::Vec3 p{s.half_width + 0.06f, 1.0f, cz};
  // After the flag come the top's hem height, its width factor and its sleeve length.
  const ClothUnderLayer top{true, 0.9f, 1.2f, 0.5f};
  // The torso bulk is 0.2 * 0.145 + 0.012 = 0.041. The particle is 0.06 outside the body, so the
  // bare offset is 0.056 and 0.015 remains over the top.
  const float bulk = (1.2f - 1.0f) * 0.145f + 0.012f;
  const float bare = cloth_body_plane(MALE, ClothRegion::Body, 0.0f, p, START, {}).offset;
  EXPECT_NEAR(cloth_body_plane(MALE, ClothRegion::Body, 0.0f, p, START, top).offset, bare - bulk, 1e-4f);
  // Below the top's hem the coat sits on the body.
  const ClothUnderLayer short_top{true, 1.05f, 1.2f, 0.5f};
  // The hem at 1.05 lies above the particle at 1.0, so the result must equal the bare offset
  // exactly.
  EXPECT_EQ(cloth_body_plane(MALE, ClothRegion::Body, 0.0f, p, START, short_top).offset, bare);

  // Along the arm up to the top's sleeve length the sleeve grows by the thinner bulk.
  const garments::ArmSection a = garments::fit::arm_section_at(MALE, 0.3f, LEFT_SIDE);
  // The arm section was taken at 0.3, short of the sleeve length of 0.5, so the top covers this
  // place. The sleeve bulk is 0.2 * 0.094 + 0.009 = 0.0278, less than on the torso.
  const fw::Vec3 q{a.centre_x, a.centre_y, a.centre_z + a.radius_b + 0.05f};
  const float sleeve_bare = cloth_body_plane(MALE, ClothRegion::Sleeve, LEFT_SIDE, q, START, {}).offset;
  const float sleeve_over = cloth_body_plane(MALE, ClothRegion::Sleeve, LEFT_SIDE, q, START, top).offset;
  EXPECT_NEAR(sleeve_over, sleeve_bare - ((1.2f - 1.0f) * 0.094f + 0.009f), 1e-3f);

  OutfitContext layering;
  layering.top = std::array<float, 3>{0.9f, 1.2f, 0.5f};
  EXPECT_TRUE(ClothUnderLayer::of(GarmentSlot::Coat, layering).has_top);
  // The same outfit context gives no under layer when the garment being fitted is itself the top,
  // otherwise it would stand off from its own bulk.
  EXPECT_FALSE(ClothUnderLayer::of(GarmentSlot::Top, layering).has_top);
}

// Clearing the sway above 1.1 m pins the upper particles, so the cloth has both kinds and the
// count of anchors can tell them apart.
TEST(ClothBodyFit, anchors_for_free_particles_of_tops_coats_and_trousers_only) {
  garments::GarmentMeshBuilder g = geometry_of({PartShape{.sway = 0.3f}});
  for (std::size_t k = 0; k < g.positions.size(); ++k)
    if (g.positions[k].y > 1.1f) g.sway[k] = 0.0f;
  for (GarmentSlot slot : {GarmentSlot::Top, GarmentSlot::Hat, GarmentSlot::Backpack}) {
    auto cloth = GarmentCloth::build(g, slot, QualityTier::Balanced, RESPONSE);
    ASSERT_TRUE(cloth.has_value());
    const GarmentCloth fitted = GarmentCloth::fit_to_body(*cloth, MALE, slot, OutfitContext{});
    std::size_t free = 0;
    for (const ClothParticle& p : fitted.particles) free += p.pinned() ? 0 : 1;
    // A top gets exactly one anchor per free particle, while a hat and a backpack get none.
    EXPECT_EQ(fitted.anchors.size(), slot == GarmentSlot::Top ? free : 0u);
    for (const ClothAnchor& a : fitted.anchors) {
      EXPECT_FALSE(fitted.particles[a.particle].pinned());
      EXPECT_EQ(a.last_point, fitted.particles[a.particle].rest);
    }
    // Anchors and the body link are alternatives: a cloth without the link is held by anchors, and
    // the rigged coat in the next test has the link and no anchors.
    EXPECT_FALSE(fitted.body_link.has_value());
  }
}

// An open-fronted coat takes the other route: joint weights for particles and bindings, radii
// round the legs, and tethers to the pinned particles in place of anchors.
TEST(ClothBodyFit, a_rigged_cloth_gets_joint_weights_leg_radii_and_tethers_for_free_body_particles) {
  garments::GarmentMeshBuilder g = geometry_of({PartShape{.bottom = 0.5f, .top = 1.2f, .sway = 0.3f}});
  for (std::size_t k = 0; k < g.positions.size(); ++k)
    if (g.positions[k].y > 1.0f) g.sway[k] = 0.0f;
  g.open_front = true;
  g.long_open_front = true;
  auto cloth = GarmentCloth::build(g, GarmentSlot::Coat, QualityTier::Balanced, RESPONSE);
  ASSERT_TRUE(cloth.has_value());
  const GarmentCloth fitted = GarmentCloth::fit_to_body(*cloth, MALE, GarmentSlot::Coat, OutfitContext{});
  ASSERT_TRUE(fitted.body_link.has_value());
  const ClothBodyLink& link = *fitted.body_link;
  // The skin arrays run parallel to the particles and bindings and are read by the same index, so
  // their sizes must match exactly.
  EXPECT_EQ(link.particle_skin.size(), fitted.particles.size());
  EXPECT_EQ(link.binding_skin.size(), fitted.bindings.size());
  EXPECT_EQ(link.binding_seat_skin.size(), fitted.bindings.size());
  for (float r : link.leg_radii) EXPECT_GT(r, 0.03f);
  EXPECT_TRUE(fitted.anchors.empty());
  std::size_t free = 0;
  for (const ClothParticle& p : fitted.particles) free += p.pinned() ? 0 : 1;
  ASSERT_EQ(link.tethers.size(), free);
  for (const ClothTether& t : link.tethers) {
    EXPECT_FALSE(fitted.particles[t.particle].pinned());
    EXPECT_TRUE(fitted.particles[t.anchor].pinned());
    // Searches all pinned particles for the nearest one by rest distance. The tether's limit is
    // that distance plus 0.02 of slack, so a tether to a pinned particle farther away would be too
    // long and fail the check.
    float best = 1e9f;
    for (const ClothParticle& p : fitted.particles)
      if (p.pinned()) best = std::min(best, (p.rest - fitted.particles[t.particle].rest).length());
    EXPECT_FLOAT_EQ(t.max_length, best + 0.02f);
  }
}

// Two upright octagonal tubes (legs at x = +-0.16 round z = 0.02) from the
// floor to `top`, the first of `radius`, the second 1 cm thinner, in rings
// 0.3 m apart: a cut between rings crosses the upright edges at the
// corners and the quads' slanted diagonals inside them.
GarmentMeshBuilder two_tubes(float radius, float top) {
  GarmentMeshBuilder g;
  constexpr std::uint32_t SIDES = 8;
  for (const float side : {-1.0f, 1.0f}) {
    // The two legs differ so that a result of the full radius shows the wider leg was taken, not
    // the last one or a mean.
    const float r = side < 0.0f ? radius : radius - 0.01f;
    const auto first = static_cast<std::uint32_t>(g.positions.size());
    // The extra two rings make sure the last one is clamped to `top`: for 0.4 the count is 1 + 2 =
    // 3, with rings at 0, 0.3 and 0.4.
    const std::uint32_t rings = static_cast<std::uint32_t>(top / 0.3f) + 2;
    for (std::uint32_t k = 0; k < rings; ++k)
      for (std::uint32_t j = 0; j < SIDES; ++j) {
        const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(j) / static_cast<float>(SIDES);
        g.positions.push_back({0.16f * side + r * std::cos(a), std::min(0.3f * static_cast<float>(k), top),
                               0.02f + r * std::sin(a)});
      }
    for (std::uint32_t k = 0; k + 1 < rings; ++k)
      for (std::uint32_t j = 0; j < SIDES; ++j) {
        // The modulo closes the tube by joining the last corner to the first.
        const std::uint32_t a = first + k * SIDES + j, b = first + k * SIDES + (j + 1) % SIDES;
        // Each quad becomes two triangles that share the diagonal from b to the corner above a.
        // The ends of the tube stay open.
        g.indices.insert(g.indices.end(), {a, b, a + SIDES, b, b + SIDES, a + SIDES});
      }
  }
  return g;
}

// The five reaches run from the hip down to the ankle, with the knee at index 2 and the shin at
// index 3. A zero means that the drawn mesh has no say at that height.
TEST(ClothBodyFit, drawn_trousers_reach_their_widest_leg_between_the_crotch_and_the_ankle_at_any_scale) {
  for (const FitBody& body : {MALE, FEMALE}) {
    const float scale = body.is_female() ? garments::FEMALE_HEIGHT_SCALE : 1.0f;
    const std::array<float, 5> reach = drawn_leg_reach(two_tubes(0.12f, 0.9f), body);
    EXPECT_EQ(reach[0], 0.0f) << "the hip height lies above the crotch";
    EXPECT_EQ(reach[4], 0.0f) << "the ankle height keeps the model's radius";
    // The reach is measured to the corners of the octagon. The middle of a flat side is only 0.12
    // * cos(22.5 degrees), about 0.111, from the axis and would fail the tolerance.
    for (std::size_t i = 1; i < 4; ++i) EXPECT_NEAR(reach[i], 0.12f, 1e-5f) << i;  // the wider tube's corners
    // Trousers ending between the shin and the knee heights reach nothing above.
    const std::array<float, 5> short_pair = drawn_leg_reach(two_tubes(0.12f, 0.4f * scale), body);
    EXPECT_EQ(short_pair[1], 0.0f);
    EXPECT_EQ(short_pair[2], 0.0f);
    EXPECT_GT(short_pair[3], 0.1f);
  }
}

// Three fits of one coat with the same trousers in the context differ only in the drawn mesh: wide
// legs, thin legs, or none.
TEST(ClothBodyFit, a_coats_leg_radii_cover_drawn_trousers_wider_than_their_model_and_keep_the_model_elsewhere) {
  garments::GarmentMeshBuilder g = geometry_of({PartShape{.bottom = 0.3f, .top = 1.2f, .sway = 0.3f}});
  g.open_front = true;
  g.long_open_front = true;
  auto cloth = GarmentCloth::build(g, GarmentSlot::Coat, QualityTier::Balanced, RESPONSE);
  ASSERT_TRUE(cloth.has_value());
  OutfitContext worn;
  worn.trousers = find_garment("TRS-01")->row_index;
  const std::array<float, 5> model = garments::apparel::leg_clearance_radii(MALE, worn, catalog_rows());
  const GarmentMeshBuilder wide = two_tubes(0.14f, 0.9f), narrow = two_tubes(0.03f, 0.9f);
  const GarmentCloth over_wide = GarmentCloth::fit_to_body(*cloth, MALE, GarmentSlot::Coat, worn, &wide);
  const GarmentCloth over_narrow = GarmentCloth::fit_to_body(*cloth, MALE, GarmentSlot::Coat, worn, &narrow);
  const GarmentCloth over_model = GarmentCloth::fit_to_body(*cloth, MALE, GarmentSlot::Coat, worn);
  const std::array<float, 5> reach = drawn_leg_reach(wide, MALE);
  EXPECT_EQ(over_model.body_link->leg_radii, model);
  // Thin drawn legs must not pull the radii below the model's, so the drawn mesh can only widen
  // them.
  EXPECT_EQ(over_narrow.body_link->leg_radii, model);
  for (std::size_t i = 0; i < 5; ++i) {
    // Where the drawn legs have a reach, it is padded by 0.028, for example 0.14 + 0.028 = 0.168.
    // At the hip and the ankle the reach is 0 and the model's radius must come through unchanged.
    if (reach[i] > 0.0f) EXPECT_FLOAT_EQ(over_wide.body_link->leg_radii[i], reach[i] + 0.028f) << i;
    else EXPECT_EQ(over_wide.body_link->leg_radii[i], model[i]) << i;
  }
}

}  // namespace
}  // namespace kelvo::apparel
