// Trouser surfaces: the pleat offset, the seat-and-hip point and vertex
// recipe, the leg sample over random (u, v) for every catalog row, and the
// words read once per build against the words read per call.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"
#include "catalog_rows.hpp"
#include "kelvo/digitaltwin/garments/trouser_frame.hpp"
#include "kelvo/digitaltwin/garments/trouser_leg_fit.hpp"
#include "kelvo/digitaltwin/garments/trouser_surfaces.hpp"

namespace kelvo::garments {
namespace {

const FitBody MALE = fit::fit_body(0, {0.0f, 1.62f, 0.01f});
const FitBody FEMALE = fit::fit_body(1, {0.0f, 1.58f, 0.01f});
constexpr float PI = 3.14159265f;

template <class T>
bool same_bytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

TEST(TrouserPleats, offsets_table) {
  const float waist = 1.02f, crotch = 0.772f;
  for (const float theta : {0.0f, 0.45f, 0.6f, 1.0f, 2.0f, PI, 4.0f, 5.5f}) {
    // At the waist both rules give (nearly) nothing.
    EXPECT_NEAR(patterns::trouser_pleat_offset("forwardpleat", theta, waist, crotch, waist), 0.0f, 1e-9f);
    EXPECT_EQ(patterns::trouser_pleat_offset("pleat", theta, waist, crotch, waist), 0.0f);
    // At the crotch: no forward pleat, full folds.
    EXPECT_EQ(patterns::trouser_pleat_offset("forwardpleat", theta, crotch, crotch, waist), 0.0f);
    EXPECT_EQ(patterns::trouser_pleat_offset("pleat", theta, crotch, crotch, waist),
              0.008f * std::abs(std::sin(7.0f * theta)));
    // "forwardpleat" wins over "pleat", in either order.
    for (const float h : {0.8f, 0.9f, 1.0f}) {
      const float fwd = patterns::trouser_pleat_offset("forwardpleat", theta, h, crotch, waist);
      EXPECT_EQ(patterns::trouser_pleat_offset("pleat+forwardpleat", theta, h, crotch, waist), fwd);
      EXPECT_EQ(patterns::trouser_pleat_offset("forwardpleat+pleat", theta, h, crotch, waist), fwd);
      if (std::cos(theta) <= 0.0f) {
        EXPECT_EQ(fwd, 0.0f) << theta;
      }
      EXPECT_EQ(patterns::trouser_pleat_offset("fly+pockets", theta, h, crotch, waist), 0.0f);
      EXPECT_EQ(patterns::trouser_pleat_offset("pleats", theta, h, crotch, waist), 0.0f);
    }
  }
  // The ridge stands highest half-way up, where |sin theta| is 0.5.
  const float mid = (crotch + waist) / 2.0f;
  EXPECT_NEAR(patterns::trouser_pleat_offset("forwardpleat", std::asin(0.5f), mid, crotch, waist),
              0.01f * std::cos(std::asin(0.5f)), 1e-6f);
}

TEST(TrouserHip, plain_row_vertex_is_the_hip_point) {
  const GarmentSpec& spec = *testing::catalog_row("TRS-28");
  const patterns::TrouserHipContext hip{.body = MALE, .leg_ease = spec.trousers().leg_ease, .cling = 0.9f};
  for (const float h : {0.772f, 0.9f, 1.04f})
    for (const float theta : {0.0f, 1.0f, PI, 5.0f}) {
      GarmentMeshBuilder b;
      apparel::add_trouser_grid_vertex(b, spec, hip, spec.trousers().waist_height, true, theta, h, 0.3f, 0.5f, 1.0f, 0.0f, 0.0f, {});
      EXPECT_TRUE(same_bytes(b.positions[0], patterns::trouser_hip_point(hip, theta, h, 0.0f)));
    }
  // The female height scale applies to y only.
  const patterns::TrouserHipContext female{.body = FEMALE, .leg_ease = 1.2f, .cling = 0.9f};
  EXPECT_EQ(patterns::trouser_hip_point(female, 0.3f, 0.9f, 0.0f).y, 0.9f * FEMALE_HEIGHT_SCALE);
}

struct LegCase {
  const GarmentSpec* spec;
  const FitBody* body;
  float boot_top;
};

// Random (u, v) over every catalog row, both sexes, with and without boots.
// Below the knee blend a row's exponent is exactly one and the column takes
// its sine and cosine as they are; that must be the bits signed powf gives.
// powf(x, 1) == x was checked for every float in [0, 1]; a strided sweep
// keeps the check, and a table of turns covers the signed zeros and the
// quarter turns whose sine or cosine is a tiny rounding.
TEST(TrouserLeg, a_column_at_exponent_one_keeps_its_sine_and_cosine) {
  const auto signed_pow = [](float x, float p) { return std::copysign(std::pow(std::abs(x), p), x); };
  std::uint32_t differing = 0;
  for (std::uint64_t b = 0; b <= 0x3f800000u; b += 4093) {
    for (const std::uint64_t bits : {b, b | 0x80000000u}) {
      const auto pattern = static_cast<std::uint32_t>(bits);
      float x;
      std::memcpy(&x, &pattern, sizeof x);
      const float p = signed_pow(x, 1.0f);
      if (!same_bytes(p, x)) ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);

  OutfitContext outfit = apparel::outfit_context({.trousers = testing::catalog_row("TRS-01")});
  const apparel::TrouserFrame f = apparel::derive_trouser_frame(MALE, MeshDetail::for_tier(QualityTier::Ultra),
                                                                *testing::catalog_row("TRS-01"),
                                                                trousers_params(*testing::catalog_row("TRS-01"), outfit));
  const patterns::TrouserLegContext leg = apparel::trouser_leg_context(f, 1.0f);
  const patterns::TrouserLegRow row = patterns::trouser_leg_row(leg, 0.0f);
  ASSERT_EQ(row.power, 1.0f);
  for (const float u : {0.0f, 0.125f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f, -0.0f}) {
    patterns::TrouserLegColumn column = patterns::trouser_leg_column(leg, u);
    patterns::raise_trouser_leg_column(column, row);
    const float sx = signed_pow(column.s, 1.0f), cz = signed_pow(column.c, 1.0f);
    EXPECT_TRUE(same_bytes(column.sx, sx)) << u;
    EXPECT_TRUE(same_bytes(column.cz, cz)) << u;
  }
}

// On a row without the crotch blend a position-only column places the
// sample on exactly the same bits as the full column, on every catalog row.
TEST(TrouserLeg, position_column_places_unblended_samples_as_the_full_column) {
  std::size_t compared = 0;
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Trousers)) {
    const OutfitContext outfit = apparel::outfit_context({.trousers = spec});
    const apparel::TrouserFrame f = apparel::derive_trouser_frame(MALE, MeshDetail::for_tier(QualityTier::Ultra),
                                                                  *spec, trousers_params(*spec, outfit));
    for (const float side : {-1.0f, 1.0f}) {
      const patterns::TrouserLegContext leg = apparel::trouser_leg_context(f, side);
      for (const float v : {0.0f, 0.032f, 0.2f}) {
        const patterns::TrouserLegRow row = patterns::trouser_leg_row(leg, v);
        if (row.blend > 0.0f) continue;
        for (std::uint32_t k = 0; k <= 40; ++k) {
          const float u = static_cast<float>(k) / 40.0f;
          patterns::TrouserLegColumn full = patterns::trouser_leg_column(leg, u);
          patterns::TrouserLegColumn bare = patterns::trouser_leg_position_column(leg, u);
          patterns::raise_trouser_leg_column(full, row);
          patterns::raise_trouser_leg_column(bare, row);
          const fw::Vec3 a = patterns::trouser_leg_sample(leg, row, full).position;
          const fw::Vec3 b = patterns::trouser_leg_sample(leg, row, bare).position;
          EXPECT_TRUE(same_bytes(a.x, b.x) && same_bytes(a.y, b.y) && same_bytes(a.z, b.z))
              << spec->identifier << " v " << v << " u " << u;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 1000u);
}

TEST(TrouserLeg, random_samples_hold_the_leg_rules) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Trousers))
    for (const FitBody* body : {&MALE, &FEMALE})
      for (const float boot_top : {0.0f, 0.3f, 0.451f}) {
        OutfitContext outfit = apparel::outfit_context({.trousers = spec});
        outfit.boot_top = boot_top;
        const apparel::TrouserFrame f = apparel::derive_trouser_frame(*body, MeshDetail::for_tier(QualityTier::Ultra),
                                                                      *spec, trousers_params(*spec, outfit));
        for (const float side : {-1.0f, 1.0f}) {
          const patterns::TrouserLegContext leg = apparel::trouser_leg_context(f, side);
          const std::string where = spec->identifier + (body->is_female() ? " F" : " M") + " boot " +
                                    std::to_string(boot_top) + " side " + std::to_string(side);
          for (int i = 0; i < 200; ++i) {
            const float u = unit(rng), v = unit(rng);
            const patterns::SurfaceSample s = patterns::trouser_leg_sample(leg, u, v);
            ASSERT_TRUE(std::isfinite(s.position.x) && std::isfinite(s.position.y) && std::isfinite(s.position.z) &&
                        std::isfinite(s.sway))
                << where;
            const float h = f.hem * (1.0f - v) + 0.772f * v;
            if (h < 0.612f) {
              EXPECT_GE(s.position.x * side, 0.002f) << where << " u " << u << " v " << v;
            }
          }
          // A ring's shared row gives the bits of a sample made alone.
          for (const float v : {0.0f, 0.5f, 0.8f, 0.95f, 1.0f}) {
            const patterns::TrouserLegRow shared = patterns::trouser_leg_row(leg, v);
            for (const float u : {0.0f, 0.2f, 0.5f, 0.7f, 0.85f}) {
              const patterns::SurfaceSample a = patterns::trouser_leg_sample(leg, shared, u);
              const patterns::SurfaceSample b = patterns::trouser_leg_sample(leg, u, v);
              ASSERT_TRUE(same_bytes(a.position, b.position) && same_bytes(a.color, b.color) &&
                          same_bytes(a.sway, b.sway))
                  << where << " u " << u << " v " << v;
            }
          }
          // At the crotch the sample is the crotch target.
          for (const float u : {0.0f, 0.1f, 0.25f, 0.4f, 0.5f, 0.6f, 0.75f, 0.9f}) {
            const fw::Vec3 p = patterns::trouser_leg_sample(leg, u, 1.0f).position;
            const float a = 2.0f * PI * u;
            const float k = std::max(-std::sin(a) * side, 0.0f);
            if (k > 0.0001f) {
              EXPECT_EQ(p.x, 0.0f) << where << " u " << u;
            } else {
              const fw::Vec3 t = patterns::trouser_hip_point(f.hip, a, 0.772f,
                                                             patterns::trouser_pleat_offset(f.pleats, a, 0.772f));
              EXPECT_TRUE(same_bytes(p, t)) << where << " u " << u;
            }
          }
        }
      }
}

// The ring pull towards the body's own leg section, on a body whose second
// leg's rings are the first leg's mirrored in x: with the gain both legs use
// the first leg's result is the second's mirrored. The first leg's old gain
// (its side, -1) turned the pull into a push away from the section.
TEST(TrouserLeg, ring_clearance_of_the_two_legs_mirrors_on_a_mirror_symmetric_body) {
  constexpr std::size_t FIRST_LEG_RING = 39, SECOND_LEG_RING = 74, LEG_RINGS = 35, SECTORS = 48;
  std::vector<std::int16_t> values(body_surface(false).begin(), body_surface(false).end());
  for (std::size_t i = 0; i < LEG_RINGS; ++i) {
    const std::size_t from = (FIRST_LEG_RING + i) * SURFACE_RING_STRIDE;
    const std::size_t to = (SECOND_LEG_RING + i) * SURFACE_RING_STRIDE;
    values[to] = static_cast<std::int16_t>(-values[from]);
    values[to + 1] = values[from + 1];
    for (std::size_t k = 0; k < SECTORS; ++k) values[to + 2 + k] = values[from + 2 + (SECTORS - k) % SECTORS];
  }
  const std::span<const std::int16_t, BODY_SURFACE_VALUES> table(values.data(), BODY_SURFACE_VALUES);

  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  double worst = 0.0, worst_side_gain = 0.0;
  for (std::size_t i = 0; i + 1 < LEG_RINGS; ++i)
    for (const float f : {0.0f, 0.3f, 0.77f})
      for (int n = 0; n < 40; ++n) {
        const std::size_t r = (SECOND_LEG_RING + i) * SURFACE_RING_STRIDE;
        const float cx = static_cast<float>(values[r]) * 0.001f, cz = static_cast<float>(values[r + 1]) * 0.001f;
        const float a = 2.0f * PI * unit(rng), d = 0.02f + 0.08f * unit(rng), t = 0.03f + 0.05f * unit(rng);
        const fw::Vec3 p{cx + d * std::sin(a), 0.3f, cz + d * std::cos(a)};
        const float tx = cx + t * std::sin(a + 0.2f), tz = cz + t * std::cos(a + 0.2f);
        const auto second = static_cast<std::int32_t>(SECOND_LEG_RING + i);
        const auto first = static_cast<std::int32_t>(FIRST_LEG_RING + i);
        const fw::Vec3 b = fit::clear_ring(table, second, f, p, tx, tz, patterns::TROUSER_RING_GAIN, 0.025f);
        const fw::Vec3 m{-p.x, p.y, p.z};
        const fw::Vec3 a1 = fit::clear_ring(table, first, f, m, -tx, tz, patterns::TROUSER_RING_GAIN, 0.025f);
        const fw::Vec3 old = fit::clear_ring(table, first, f, m, -tx, tz, -1.0f, 0.025f);
        worst = std::max({worst, static_cast<double>(std::abs(a1.x + b.x)), static_cast<double>(std::abs(a1.z - b.z))});
        worst_side_gain = std::max(worst_side_gain, static_cast<double>(std::hypot(old.x + b.x, old.z - b.z)));
        ASSERT_EQ(a1.y, b.y);
      }
  EXPECT_LE(worst, 1e-6);
  EXPECT_GT(worst_side_gain, 0.005);
}

// On the generated body the legs are near mirrors: the first leg's hem lies
// within a fold of the second's mirrored (the side gain left them up to
// 4.6 cm apart). The folds' phase follows the turn, not its mirror, so the
// tolerance is the fold amplitude.
TEST(TrouserLeg, the_first_leg_is_the_second_mirrored_within_a_fold) {
  const GarmentSpec* spec = testing::catalog_row("TRS-01");
  ASSERT_NE(spec, nullptr);
  const OutfitContext outfit = apparel::outfit_context({.trousers = spec});
  for (const FitBody* body : {&MALE, &FEMALE}) {
    const apparel::TrouserFrame f = apparel::derive_trouser_frame(*body, MeshDetail::for_tier(QualityTier::Ultra),
                                                                  *spec, trousers_params(*spec, outfit));
    const patterns::TrouserLegContext first = apparel::trouser_leg_context(f, -1.0f);
    const patterns::TrouserLegContext second = apparel::trouser_leg_context(f, 1.0f);
    float worst = 0.0f;
    for (const float v : {0.0f, 0.1f, 0.3f, 0.5f})
      for (int k = 0; k < 32; ++k) {
        const float u = static_cast<float>(k) / 32.0f;
        const fw::Vec3 a = patterns::trouser_leg_sample(first, u, v).position;
        const fw::Vec3 b = patterns::trouser_leg_sample(second, u == 0.0f ? 0.0f : 1.0f - u, v).position;
        worst = std::max(worst, std::hypot(a.x + b.x, a.z - b.z));
      }
    EXPECT_LT(worst, 0.015f) << (body->is_female() ? "female" : "male");
  }
}

TEST(TrouserLeg, puffer_baffles_move_z_only_and_clearances_stay_in_their_band) {
  GarmentSpec spec = *testing::catalog_row("TRS-28");
  const OutfitContext outfit = apparel::outfit_context({.trousers = &spec});
  const apparel::TrouserFrame plain = apparel::derive_trouser_frame(MALE, MeshDetail::for_tier(QualityTier::Eco),
                                                                    spec, trousers_params(spec, outfit));
  GarmentSpec puffer = spec;
  puffer.features = "puffer";
  const apparel::TrouserFrame puffed = apparel::derive_trouser_frame(MALE, MeshDetail::for_tier(QualityTier::Eco),
                                                                     puffer, trousers_params(puffer, outfit));
  const patterns::TrouserLegContext a = apparel::trouser_leg_context(plain, 1.0f);
  patterns::TrouserLegContext b = apparel::trouser_leg_context(puffed, 1.0f);
  // Below the crotch blend and off the body clearances the baffles only
  // swell the front and back.
  for (const float u : {0.0f, 0.125f, 0.25f, 0.5f})
    for (const float v : {0.0f, 0.2f}) {
      const fw::Vec3 pa = patterns::trouser_leg_sample(a, u, v).position;
      const fw::Vec3 pb = patterns::trouser_leg_sample(b, u, v).position;
      EXPECT_EQ(pa.y, pb.y);
      if (v == 0.0f) {
        EXPECT_EQ(pa.x, pb.x) << u;
      }
    }
  // The leg clearance leaves points outside its band unchanged.
  for (const float h : {0.05f, 0.074f, 0.79f, 0.9f}) {
    const fw::Vec3 p{0.09f, h, 0.01f};
    EXPECT_TRUE(same_bytes(fit::clear_leg(MALE, p, h, 1.0f), p)) << h;
  }
}

// Words read once per build give the same bits as words read per call.
TEST(TrouserWords, once_read_equals_per_call_on_every_sample_row) {
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Trousers)) {
    const OutfitContext outfit = apparel::outfit_context({.trousers = spec});
    const TrousersParams params = trousers_params(*spec, outfit);
    const apparel::TrouserFrame f =
        apparel::derive_trouser_frame(MALE, MeshDetail::for_tier(QualityTier::Ultra), *spec, params);
    for (int i = 0; i <= 40; ++i) {
      const float theta = 0.157f * static_cast<float>(i);
      for (const float h : {0.772f, 0.83f, 0.9f, 0.97f, spec->trousers().waist_height}) {
        ASSERT_TRUE(same_bytes(patterns::trouser_pleat_offset(f.pleats, theta, h),
                               patterns::trouser_pleat_offset(spec->features, theta, h, 0.772f, spec->trousers().waist_height)))
            << spec->identifier;
        GarmentMeshBuilder once, per_call;
        apparel::add_trouser_grid_vertex(once, *spec, f.words, f.hip, f.pleats, true, theta, h, 0.025f * i, 0.4f,
                                         0.94f, 0.002f, 0.001f, {1.0f, 2.0f});
        apparel::add_trouser_grid_vertex(per_call, *spec, f.hip, spec->trousers().waist_height, true, theta, h, 0.025f * i, 0.4f, 0.94f,
                                         0.002f, 0.001f, {1.0f, 2.0f});
        ASSERT_TRUE(same_bytes(once.positions[0], per_call.positions[0])) << spec->identifier;
        ASSERT_TRUE(same_bytes(once.colors[0], per_call.colors[0])) << spec->identifier;
      }
      for (const float h : {0.07f, 0.3f, 0.46f, 0.6f, 0.77f})
        for (const float side : {-1.0f, 1.0f}) {
          const TrouserLegSection a = apparel::trouser_leg_section(MALE, *spec, params, h, side);
          const TrouserLegSection b = apparel::trouser_leg_section(MALE, *spec, params, h, side, f.words.straight);
          ASSERT_TRUE(same_bytes(a, b)) << spec->identifier;
        }
    }
    // The surface colour with the resolved pattern words.
    for (const float u : {0.0f, 0.26f, 0.5f, 0.74f})
      for (const float v : {0.0f, 0.5f, 1.0f})
        ASSERT_TRUE(same_bytes(patterns::surface_colour(*spec, u, v, true),
                               patterns::surface_colour(*spec, f.words.pattern, u, v, true)));
  }
}

}  // namespace
}  // namespace kelvo::garments
