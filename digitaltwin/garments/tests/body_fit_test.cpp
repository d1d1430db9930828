// Fit lookups, the garment data table and the body surface clearance.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"

namespace kelvo::garments {
namespace {

const FitBody MALE = fit::fit_body(0, {0.0f, 1.62f, 0.01f});
const FitBody FEMALE = fit::fit_body(1, {0.0f, 1.58f, 0.01f});

TEST(BodyFit, fit_body_keeps_flag_and_pivot) {
  EXPECT_FALSE(MALE.is_female());
  EXPECT_TRUE(FEMALE.is_female());
  EXPECT_EQ(FEMALE.head_pivot, (fw::Vec3{0.0f, 1.58f, 0.01f}));
}

TEST(BodyFit, leg_section_lookups_table) {
  struct Case {
    const FitBody* body;
    float h, side;
    LegSection expected;
  };
  const Case cases[] = {
      {&MALE, 0.45f, 1.0f, {0.133f, 0.45f, -0.015f, 0.057f, 0.068f}},
      {&MALE, 0.45f, -1.0f, {-0.133f, 0.45f, -0.015f, 0.057f, 0.068f}},
      {&FEMALE, 0.45f, 1.0f, {0.108f, 0.45f * 0.97004277f, -0.005f, 0.057f, 0.061f}},
      {&MALE, 0.0f, 1.0f, {0.182f, 0.0f, -0.038f, 0.046f, 0.069f}},     // below: row of 0.07
      {&MALE, 2.0f, 1.0f, {0.094f, 2.0f, 0.019f, 0.101f, 0.117f}},      // above: row of 0.8
      {&FEMALE, -1.0f, -1.0f, {-0.129f, -0.97004277f, -0.022f, 0.04f, 0.072f}},
      {&MALE, 0.8f, 1.0f, {0.094f, 0.8f, 0.019f, 0.101f, 0.117f}},      // last knot exactly
      {&MALE, 0.07f, 1.0f, {0.182f, 0.07f, -0.038f, 0.046f, 0.069f}},   // first knot exactly
  };
  for (const Case& c : cases) {
    const LegSection s = fit::body_section_at(*c.body, c.h, c.side);
    EXPECT_FLOAT_EQ(s.centre_x, c.expected.centre_x) << c.h;
    EXPECT_FLOAT_EQ(s.height, c.expected.height) << c.h;
    EXPECT_FLOAT_EQ(s.centre_z, c.expected.centre_z) << c.h;
    EXPECT_FLOAT_EQ(s.radius_x, c.expected.radius_x) << c.h;
    EXPECT_FLOAT_EQ(s.radius_z, c.expected.radius_z) << c.h;
  }
  // A knot selects its own row exactly, whichever interval it falls in.
  const LegSection knot = fit::body_section_at(MALE, 0.55f, 1.0f);
  EXPECT_EQ(knot.centre_x, 0.117f);
  EXPECT_EQ(knot.radius_z, 0.073f);
}

TEST(BodyFit, arm_and_outline_lookups_table) {
  const ArmSection a = fit::arm_section_at(MALE, 0.1f, -1.0f);
  EXPECT_FLOAT_EQ(a.centre_x, -0.1965f);
  EXPECT_FLOAT_EQ(a.centre_y, 1.309f);
  EXPECT_FLOAT_EQ(a.centre_z, -0.0035f);
  EXPECT_FLOAT_EQ(a.radius_a, 0.0665f);
  EXPECT_FLOAT_EQ(a.radius_b, 0.07f);
  const ArmSection wrist = fit::arm_section_at(FEMALE, 3.0f, 1.0f);
  EXPECT_EQ(wrist.centre_y, 0.853f);  // female heights are not scaled again
  struct Case {
    float h;
    BodyOutline expected;
  };
  for (const Case c : {Case{1.44f, {0.066f, -0.054f, 0.097f}}, Case{9.0f, {0.066f, -0.054f, 0.097f}},
                       Case{0.19f, {0.208f, -0.111f, 0.04f}}, Case{-3.0f, {0.208f, -0.111f, 0.04f}},
                       Case{1.02f, {0.153f, -0.073f, 0.139f}}}) {
    const BodyOutline o = fit::body_outline_at(MALE, c.h);
    EXPECT_EQ(o.half_width, c.expected.half_width) << c.h;
    EXPECT_EQ(o.back_z, c.expected.back_z) << c.h;
    EXPECT_EQ(o.front_z, c.expected.front_z) << c.h;
  }
}

TEST(GarmentData, table_layout_and_stated_rows) {
  EXPECT_EQ(garment_data_bytes().size(), GARMENT_DATA_ROWS * GARMENT_DATA_ROW_BYTES);
  EXPECT_EQ(garment_data_row(0).base_color(), (std::array<std::uint8_t, 3>{229, 225, 220}));
  const GarmentDataRow shoe = garment_data_row(150);
  EXPECT_TRUE(std::equal(shoe.width_profile().begin(), shoe.width_profile().end(), shoe.depth_profile().begin()));
  for (std::uint32_t r = 0; r < GARMENT_DATA_ROWS; ++r) {
    const auto pal = garment_data_row(r).palette();
    EXPECT_EQ(pal[765], 255);
    EXPECT_EQ(pal[766], 255);
    EXPECT_EQ(pal[767], 255);
  }
}

TEST(GarmentData, mip_levels_average_the_level_above) {
  for (std::uint32_t r : {0u, 77u, 299u}) {
    const GarmentDataRow row = garment_data_row(r);
    const auto tex = row.texture();
    const auto pal = row.palette();
    std::size_t above = 0, at = 128 * 128;
    for (std::size_t size = 128; size > 1; size /= 2) {
      const std::size_t half = size / 2;
      for (std::size_t y = 0; y < half; ++y)
        for (std::size_t x = 0; x < half; ++x)
          for (int ch = 0; ch < 3; ++ch) {
            double mean = 0;
            for (std::size_t dy = 0; dy < 2; ++dy)
              for (std::size_t dx = 0; dx < 2; ++dx) mean += pal[tex[above + (2 * y + dy) * size + 2 * x + dx] * 3 + ch];
            mean /= 4.0;
            EXPECT_NEAR(pal[tex[at + y * half + x] * 3 + ch], mean, 2.0);
          }
      above = at;
      at += half * half;
    }
    EXPECT_EQ(at, GARMENT_TEXTURE_TEXELS);
  }
}

TEST(GarmentData, profile_at_samples_table) {
  const std::array<std::uint8_t, 9> p = {100, 140, 120, 128, 128, 110, 150, 90, 160};
  const std::span<const std::uint8_t, 9> s(p);
  struct Case {
    float t, expected;
  };
  for (const Case c : {Case{0.07f, 100.0f / 128.0f}, Case{-5.0f, 100.0f / 128.0f}, Case{0.0f, 100.0f / 128.0f},
                       Case{0.91f, 160.0f / 128.0f}, Case{1.0f, 160.0f / 128.0f}, Case{40.0f, 160.0f / 128.0f},
                       Case{0.1225f, 120.0f / 128.0f}, Case{0.175f, 140.0f / 128.0f}}) {
    EXPECT_FLOAT_EQ(GarmentDataRow::profile_at(s, c.t), c.expected) << c.t;
  }
  EXPECT_EQ(GarmentDataRow::profile_at(s, 0.91f), 160.0f / 128.0f);  // exactly sample 8
  const std::array<std::uint8_t, 9> neutral = {128, 128, 128, 128, 128, 128, 128, 128, 128};
  for (float t = -0.5f; t < 1.5f; t += 0.0173f)
    EXPECT_EQ(GarmentDataRow::profile_at(std::span<const std::uint8_t, 9>(neutral), t), 1.0f);
}

TEST(GarmentData, fabric_stiffness_clamps) {
  for (std::uint32_t r : {0u, 123u}) {
    const GarmentDataRow row = garment_data_row(r);
    const float b = static_cast<float>(row.material_tweaks()[1]) / 128.0f;
    for (std::uint8_t f = 0; f < 17; ++f) {
      const float s = fabric_stiffness(row, f);
      EXPECT_EQ(s, std::clamp(b * FABRIC_STIFFNESS[f], 0.12f, 0.97f));
    }
  }
}

TEST(BodySurface, telling_values_and_markers) {
  const auto m = body_surface(false);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[1], 27);
  EXPECT_EQ(*std::min_element(m.begin() + 2, m.begin() + 50), 100);
  EXPECT_EQ(*std::max_element(m.begin() + 2, m.begin() + 50), 176);
  EXPECT_EQ(m[39 * 50], -176);
  EXPECT_EQ(m[39 * 50 + 1], -44);
  EXPECT_EQ(*std::min_element(m.begin() + 39 * 50 + 2, m.begin() + 40 * 50), 31);
  EXPECT_EQ(*std::max_element(m.begin() + 39 * 50 + 2, m.begin() + 40 * 50), 59);
  EXPECT_EQ(m[74 * 50], 176);
  EXPECT_EQ(m[74 * 50 + 1], -44);
  EXPECT_EQ(*std::max_element(m.begin() + SURFACE_SHOULDER_START, m.begin() + SURFACE_BACK_START), 1448);
  EXPECT_EQ(m[SURFACE_BACK_START], -63);
  EXPECT_EQ(m[SURFACE_BACK_START + 1], -65);
  EXPECT_EQ(m[SURFACE_BACK_START + 2], -69);
  EXPECT_NE(body_surface(true).data(), m.data());
}

TEST(BodyClearance, ring_edge_cases) {
  const auto table = body_surface(false);
  // At the ring centre the direction is zero and nothing moves.
  const fw::Vec3 centre{0.0f, 0.9f, 0.027f};
  EXPECT_EQ(fit::clear_ring(table, 0, 0.0f, centre, 0.0f, 0.2f, 1.0f, 0.044f), centre);
  // Inside the waist ring a point is pushed out, by at most 26 mm.
  const fw::Vec3 inside{0.0f, 0.83f, 0.1f};
  const fw::Vec3 out = fit::clear_ring(table, 0, 0.0f, inside, 0.0f, 0.1f, 0.0f, 0.044f);
  EXPECT_GT(out.z, inside.z);
  EXPECT_LE(out.z - inside.z, 0.026f + 1e-6f);
  EXPECT_EQ(out.y, inside.y);
  // A ring whose radius at the azimuth is missing leaves the point alone.
  const float h = 1.2f;  // arm-hidden band
  const auto ring = static_cast<std::int32_t>(std::floor((h - 0.83f) / 0.015f));
  const fw::Vec3 side{0.1f, h, table[ring * 50 + 1] * 0.001f};
  ASSERT_LE(table[ring * 50 + 2 + 12], 0);
  EXPECT_EQ(fit::clear_ring(table, ring, 0.0f, side, 0.2f, 0.0f, 1.0f, 0.044f), side);
  // Rings outside the table are no data.
  EXPECT_EQ(fit::clear_ring(table, 108, 0.0f, inside, 0, 0, 1, 0.044f), inside);
  EXPECT_EQ(fit::clear_ring(table, -1, 0.0f, inside, 0, 0, 1, 0.044f), inside);
}

// The ring clearance's own atan2: the signed zeros and axes exactly as
// atan2, and every direction within one float step of the correctly rounded
// angle, for offsets from a micrometre to a metre.
TEST(BodyClearance, ring_azimuth_is_atan2_within_one_rounding) {
  const float pi = 3.14159265f;
  struct Case {
    float x, z, want;
  };
  const Case exact[] = {{0.0f, 0.0f, 0.0f},           {-0.0f, 0.0f, -0.0f},        {0.0f, -0.0f, pi},
                        {-0.0f, -0.0f, -pi},          {0.0f, 0.3f, 0.0f},          {-0.0f, 0.3f, -0.0f},
                        {0.0f, -0.3f, pi},            {-0.0f, -0.3f, -pi},         {0.3f, 0.0f, pi / 2.0f},
                        {0.3f, -0.0f, pi / 2.0f},     {-0.3f, 0.0f, -pi / 2.0f},   {0.2f, 0.2f, pi / 4.0f},
                        {-0.2f, -0.2f, -0.75f * pi},  {0.2f, -0.2f, 0.75f * pi}};
  const auto bits = [](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  };
  for (const Case& c : exact) {
    EXPECT_EQ(bits(fit::ring_azimuth(c.x, c.z)), bits(c.want)) << c.x << " " << c.z;
    EXPECT_EQ(bits(fit::ring_azimuth(c.x, c.z)), bits(std::atan2(c.x, c.z))) << c.x << " " << c.z;
  }
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> turn(-pi, pi), scale(-6.0f, 0.0f);
  for (int i = 0; i < 200000; ++i) {
    const float a = turn(rng), r = std::pow(10.0f, scale(rng));
    float x = r * std::sin(a), z = r * std::cos(a);
    if (i % 5 == 1) x *= 1e-4f;  // nearly along the z axis
    if (i % 5 == 2) z *= 1e-4f;  // nearly along the x axis
    const float got = fit::ring_azimuth(x, z);
    const float want = static_cast<float>(std::atan2(static_cast<double>(x), static_cast<double>(z)));
    ASSERT_LE(std::abs(got - want), std::abs(std::nextafter(want, 4.0f) - want)) << x << " " << z;
    ASSERT_EQ(std::signbit(got), std::signbit(x)) << x << " " << z;
  }
}

// A direction a hair to the -x side of straight ahead rounds its azimuth to
// a whole turn (sector 48), and one a little further to the last sector
// (47); both must wrap to the ring's first radii and join the point straight
// ahead (sector 0) without a step.
TEST(BodyClearance, ring_sectors_wrap_at_a_whole_turn) {
  const auto table = body_surface(false);
  const float cx = static_cast<float>(table[0]) * 0.001f, cz = static_cast<float>(table[1]) * 0.001f;
  const float y = 0.83f, z = cz + 0.05f;
  const fw::Vec3 ahead = fit::clear_ring(table, 0, 0.0f, {cx, y, z}, cx, z, 1.0f, 0.044f);
  for (const float x : {std::nextafter(cx, -1.0f), cx - 1e-6f}) {
    const fw::Vec3 near = fit::clear_ring(table, 0, 0.0f, {x, y, z}, x, z, 1.0f, 0.044f);
    EXPECT_NEAR(near.x, ahead.x, 1e-5f) << x;
    EXPECT_NEAR(near.z, ahead.z, 1e-5f) << x;
    EXPECT_GT(near.z, z) << x;  // pushed out of the waist ring, as straight ahead
  }
}

// The per-height part of the leg clearance, worked out once per ring of
// samples: rings only inside [0.075, 0.755), 2 cm apart from 39 (left) or
// 74 (right), the last pair at 33 steps; the weight fades in and out.
TEST(BodyClearance, leg_clearance_band_table) {
  struct Case {
    float h, side;
    bool in_rings;
    std::int32_t ring;
    float fraction, weight;
  };
  const Case cases[] = {
      {0.074f, 1.0f, false, 0, 0.0f, 0.0f},   {0.075f, 1.0f, true, 74, 0.0f, 0.0f},
      {0.085f, -1.0f, true, 39, 0.5f, 0.0833f}, {0.4f, 1.0f, true, 90, 0.25f, 1.0f},
      {0.75f, -1.0f, true, 72, 0.75f, 0.3636f}, {0.755f, 1.0f, false, 0, 0.0f, 0.3182f},
      {0.79f, 1.0f, false, 0, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const fit::LegClearanceBand band = fit::leg_clearance_band(MALE, c.h, c.side);
    EXPECT_EQ(band.in_rings, c.in_rings) << c.h;
    EXPECT_FALSE(band.female);
    if (c.in_rings) {
      EXPECT_EQ(band.ring, c.ring) << c.h;
      EXPECT_NEAR(band.fraction, c.fraction, 1e-4f) << c.h;
      EXPECT_GT(band.beyond, 0.0071f) << c.h;
    }
    EXPECT_NEAR(band.weight, c.weight, 1e-4f) << c.h;
  }
  EXPECT_TRUE(fit::leg_clearance_band(FEMALE, 0.4f, 1.0f).female);
}

// The ring clearance on a band (its centre worked out once) equals the
// ring clearance on the band's ring pair and fraction, bit for bit; outside
// the rings it leaves the point alone.
TEST(BodyClearance, ring_on_a_band_equals_the_ring_on_its_pair) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const auto bits = [](const fw::Vec3& v) {
    std::array<std::uint32_t, 3> out{};
    std::memcpy(out.data(), &v.x, 4);
    std::memcpy(out.data() + 1, &v.y, 4);
    std::memcpy(out.data() + 2, &v.z, 4);
    return out;
  };
  for (const FitBody* body : {&MALE, &FEMALE})
    for (int i = 0; i < 400; ++i) {
      const float h = 0.05f + 0.75f * unit(rng);
      const float side = i % 2 == 0 ? 1.0f : -1.0f;
      const fit::LegClearanceBand band = fit::leg_clearance_band(*body, h, side);
      const fw::Vec3 p{side * (0.02f + 0.16f * unit(rng)), h, -0.1f + 0.2f * unit(rng)};
      const float tx = side * 0.1f * unit(rng), tz = 0.1f * unit(rng) - 0.05f, g = side;
      const fw::Vec3 got = fit::clear_ring(band, p, tx, tz, g, 0.025f);
      if (!band.in_rings) {
        EXPECT_EQ(bits(got), bits(p)) << h;
        continue;
      }
      const fw::Vec3 want =
          fit::clear_ring(body_surface(body->is_female()), band.ring, band.fraction, p, tx, tz, g, 0.025f);
      EXPECT_EQ(bits(got), bits(want)) << i << " " << h;
    }
}

TEST(BodyClearance, leg_equals_the_ring_towards_the_section_point) {
  // The leg clearance works out the section point at the point's own turn
  // only where the ring needs it, and the direction only for points that
  // some radius of the two rings may reach; the result must equal the ring
  // called with that point given, bit for bit: points inside and outside
  // the rings, many just beyond their largest radius plus the 7 mm reach, on
  // both sides, and with x or z exactly +0 or -0 (where a zero push keeps or
  // drops a sign).
  const auto same = [](fw::Vec3 a, fw::Vec3 b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::uint32_t state = 7;
  const auto unit = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  for (const FitBody* body : {&MALE, &FEMALE}) {
    for (const float side : {-1.0f, 1.0f}) {
      for (int i = 0; i < 1200; ++i) {
        const float h = 0.06f + 0.72f * unit();
        const LegSection s = fit::body_section_at(*body, h, side);
        // From the centre: anywhere inside and outside the ring, or in the
        // band of the legs' largest radii plus the reach.
        const float reach = i % 3 == 0 ? 0.2f * unit() : 0.04f + 0.08f * unit();
        const float turn = 6.2831855f * unit();
        fw::Vec3 p{s.centre_x + reach * std::sin(turn), h, s.centre_z + reach * std::cos(turn)};
        if (i % 4 == 1) p.x = i % 8 == 1 ? 0.0f : -0.0f;
        if (i % 4 == 2) p.z = i % 8 == 2 ? 0.0f : -0.0f;
        fw::Vec3 want = p;
        const float dx = p.x - s.centre_x, dz = p.z - s.centre_z;
        if (h >= 0.075f && h < 0.755f) {
          const float steps = (h - 0.075f) / 0.02f;
          const float k = std::min(std::floor(steps), 33.0f);
          const float a = std::atan2(dx, dz);
          want = fit::clear_ring(body_surface(body->is_female()), (side < 0.0f ? 39 : 74) + static_cast<int>(k),
                                 steps - k, p, std::sin(a) * s.radius_x + s.centre_x,
                                 std::cos(a) * s.radius_z + s.centre_z, 0.0f, 0.025f);
        }
        const float len = std::sqrt(dx * dx + dz * dz);
        float ox = 0.0f, oz = 0.0f;
        if (std::isfinite(1.0f / len) && 1.0f / len > 0.0f) {
          ox = dx / len * 0.009f;
          oz = dz / len * 0.009f;
        }
        const float w = std::clamp((h - 0.075f) / 0.12f, 0.0f, 1.0f) * std::clamp((0.79f - h) / 0.11f, 0.0f, 1.0f);
        want = fw::Vec3{want.x + ox, want.y, want.z + oz} * w + p * (1.0f - w);
        EXPECT_TRUE(same(fit::clear_leg(*body, p, h, side, s), want)) << i << " " << h << " " << side;
      }
    }
  }
}

TEST(BodyClearance, torso_leg_arm_bands) {
  const fw::Vec3 p{0.0f, 1.0f, 0.05f};
  EXPECT_EQ(fit::clear_torso(MALE, p, 1.35f, 0.0f, 1.0f), p);
  EXPECT_EQ(fit::clear_torso(MALE, p, 0.8f, 0.0f, 1.0f), p);
  EXPECT_NE(fit::clear_torso(MALE, p, 1.0f, 0.0f, 1.0f), p);
  const fw::Vec3 leg{0.13f, 0.4f, -0.03f};
  EXPECT_EQ(fit::clear_leg(MALE, leg, 0.075f, 1.0f), leg);  // weight 0
  // At 0.4 the weight is 1: the point moves at least by the 9 mm offset.
  const fw::Vec3 moved = fit::clear_leg(MALE, leg, 0.4f, 1.0f);
  EXPECT_GT((moved - leg).length(), 0.0089f);
  EXPECT_EQ(fit::clear_leg(MALE, leg, 0.9f, 1.0f), leg);
  const fw::Vec3 arm{0.25f, 1.2f, 0.0f};
  EXPECT_EQ(fit::clear_arm(MALE, arm, 1.0f, 1.0f), arm);  // below the band
  const fw::Vec3 pushed = fit::clear_arm(MALE, arm, 1.2f, 1.0f);
  EXPECT_NEAR((pushed - arm).length(), 0.012f, 1e-6f);
}

TEST(BodyClearance, shoulder_back_foot_table) {
  // Shoulder: no lift at u = 0 or 1; the 7 cm cap at u = 0.5.
  for (float u : {0.0f, 1.0f}) {
    fw::Vec3 p{0.1f, 1.3f, 0.0f};
    EXPECT_EQ(fit::clear_shoulder(MALE, p, u).y, 1.3f);
  }
  fw::Vec3 low{0.065f, 1.348f, 0.02f};  // 0.1 m under the peak of 1.448
  const fw::Vec3 lifted = fit::clear_shoulder(MALE, low, 0.5f);
  EXPECT_FLOAT_EQ(lifted.y, 1.348f + 0.07f);
  EXPECT_EQ(low.y, lifted.y);  // written back into the caller's point
  fw::Vec3 outside{0.5f, 1.3f, 0.0f};
  EXPECT_EQ(fit::clear_shoulder(MALE, outside, 0.5f), (fw::Vec3{0.5f, 1.3f, 0.0f}));

  // Back: unchanged in front of -0.008 and over unmeasured cells.
  const fw::Vec3 front{0.1f, 1.25f, 0.0f};
  EXPECT_EQ(fit::clear_back(MALE, front, 0.01f), front);
  const fw::Vec3 unmeasured{0.25f, 1.425f, -0.05f};
  EXPECT_EQ(fit::clear_back(MALE, unmeasured, 0.01f), unmeasured);
  const fw::Vec3 blade{0.1f, 1.25f, -0.07f};
  EXPECT_LT(fit::clear_back(MALE, blade, 0.01f).z, blade.z);

  // Foot: never lifts points 13 mm or less above the floor, never lowers.
  for (float y : {0.0f, 0.005f, 0.013f}) {
    const fw::Vec3 p{0.179f, y, 0.05f};
    EXPECT_EQ(fit::clear_foot(0, p), p);
  }
  for (float y : {0.02f, 0.04f, 0.08f, 0.2f}) {
    for (float x : {-0.179f, 0.179f}) {
      const fw::Vec3 p{x, y, 0.06f};
      EXPECT_GE(fit::clear_foot(0, p).y, y);
    }
  }
  const fw::Vec3 on_foot{0.179f, 0.03f, 0.06f};
  EXPECT_GT(fit::clear_foot(0, on_foot).y, 0.03f);
}

TEST(BodyClearance, a_shoe_plan_point_over_the_foot_moves_out_past_its_plan_and_one_clear_of_it_stays) {
  constexpr float HEEL = -0.099f, MARGIN = 0.004f;
  for (const std::uint8_t female : {0, 1})
    for (const float side : {-1.0f, 1.0f}) {
      // The plan: on under the instep, narrower at the heel's depth than at
      // the first row, off behind the heel and past the toes.
      const fit::FootSpan instep = fit::foot_span(female, side, 0.06f, HEEL);
      ASSERT_TRUE(instep.on);
      EXPECT_LT(instep.inner, instep.outer);
      const fit::FootSpan first = fit::foot_span(female, side, 0.015f, HEEL);
      const fit::FootSpan heel = fit::foot_span(female, side, HEEL, HEEL);
      ASSERT_TRUE(first.on && heel.on);
      EXPECT_NEAR(heel.outer - heel.inner, 0.8f * (first.outer - first.inner), 1e-5f);
      EXPECT_FALSE(fit::foot_span(female, side, HEEL - 0.001f, HEEL).on);
      EXPECT_FALSE(fit::foot_span(female, side, 0.25f, HEEL).on);

      const float mid = 0.5f * (instep.inner + instep.outer);
      for (const float x : {instep.inner + 0.002f, instep.outer - 0.002f}) {
        const fw::Vec3 p{side * x, 0.0f, 0.06f};
        const fw::Vec3 q = fit::clear_foot_plan(female, p, side * mid, 0.06f, HEEL, MARGIN);
        EXPECT_EQ(q.z, p.z);
        const fit::FootSpan at = fit::foot_span(female, side, q.z, HEEL);
        EXPECT_TRUE(std::abs(q.x) <= at.inner - MARGIN + 1e-6f || std::abs(q.x) >= at.outer + MARGIN - 1e-6f) << q.x;
        // No further than the margin past the nearer edge, within one step.
        EXPECT_LE(std::abs(q.x - p.x), 0.002f + MARGIN + 0.0005f + 1e-6f) << q.x;
      }
      const fw::Vec3 clear{side * (instep.outer + 0.02f), 0.01f, 0.06f};
      EXPECT_EQ(fit::clear_foot_plan(female, clear, side * mid, 0.06f, HEEL, MARGIN), clear);
    }
}


// The generated foot turns out as the shoe lasts do: the middle of its plan
// runs along the body's foot line plus the turn-out at every measured depth
// (the plan's edges fall on 5 mm columns, so within half a column), and the
// heel closes on the foot line itself, where the last's heel is centred.
TEST(BodyClearance, the_foot_plan_turns_out_with_the_lasts_and_its_heel_sits_on_the_foot_line) {
  constexpr float HEEL = -0.099f;
  for (const std::uint8_t female : {0, 1}) {
    const float foot_x = female != 0 ? 0.126f : 0.179f;
    for (const float side : {-1.0f, 1.0f}) {
      std::size_t rows = 0;
      for (float z = 0.015f; z < 0.25f; z += 0.005f) {
        const fit::FootSpan span = fit::foot_span(female, side, z, HEEL);
        if (!span.on) continue;
        ++rows;
        EXPECT_NEAR(0.5f * (span.inner + span.outer), foot_x + fit::foot_turn_out(female, z), 0.0025f + 1e-5f)
            << int{female} << " " << side << " " << z;
      }
      EXPECT_GT(rows, 2u);
      const fit::FootSpan heel = fit::foot_span(female, side, HEEL, HEEL);
      ASSERT_TRUE(heel.on);
      EXPECT_NEAR(0.5f * (heel.inner + heel.outer), foot_x, 0.0025f + 1e-5f) << int{female} << " " << side;
    }
    EXPECT_GT(fit::foot_turn_out(female, 0.162f) - fit::foot_turn_out(female, HEEL), 0.03f);
  }
}

}  // namespace
}  // namespace kelvo::garments
