// The scattering table's texel coordinates and sums.

#include "kelvo/lit_renderer/medium/scattering_lut_texel.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kelvo::lit_renderer {
namespace {

// The rows cover a single texel, both signs of the cosine, and an index that must be split into x
// and y. For P = 2 and y = 0, c = -0.5, r = 0.5 and mu = -(1 - 0.25) = -0.75.
TEST(ScatteringLutTexel, coordinates_follow_the_squared_angle_spacing) {
  struct Row {
    std::uint32_t index, f, p;
    float s, mu;
  };
  const Row rows[] = {{0, 1, 1, 0.5f, 0.0f},     // F = P = 1: the middle of both axes
                      {0, 1, 2, 0.5f, -0.75f},   // P = 2: c = -0.5 and 0.5
                      {1, 1, 2, 0.5f, 0.75f},
                      {5, 4, 2, 0.375f, 0.75f}};  // x = 1, y = 1
  for (const Row& r : rows) {
    const ScatteringLutCoordinates c = scattering_lut_coordinates(r.index, r.f, r.p);
    EXPECT_FLOAT_EQ(c.s, r.s) << r.index << " " << r.f << "x" << r.p;
    EXPECT_FLOAT_EQ(c.mu, r.mu) << r.index << " " << r.f << "x" << r.p;
  }
}

TEST(ScatteringLutTexel, an_isotropic_constant_term_gives_one_value_everywhere_and_silent_phases_add_nothing) {
  constexpr float ISOTROPIC = 0.0795774715f;  // 1 / (4 pi)
  ScatteringTerm iso;
  iso.falloff = [](float) { return 1.0f; };
  iso.phase = [](float) { return std::optional<fw::Vec3>(fw::Vec3{ISOTROPIC, ISOTROPIC, ISOTROPIC}); };
  iso.scattering = {1.0f, 1.0f, 1.0f};
  ScatteringTerm silent = iso;
  // Falloff and scattering stay those of `iso`, so the sum would change if a term with no phase
  // value were counted.
  silent.phase = [](float) { return std::optional<fw::Vec3>(); };
  const std::vector<ScatteringTerm> terms{iso, silent};
  // Twelve indices are the whole 4 x 3 table.
  for (std::uint32_t i = 0; i < 12; ++i) {
    const fw::Vec4 t = scattering_lut_texel(i, 4, 3, terms);
    EXPECT_FLOAT_EQ(t.x, ISOTROPIC) << i;
    EXPECT_FLOAT_EQ(t.y, ISOTROPIC) << i;
    EXPECT_FLOAT_EQ(t.z, ISOTROPIC) << i;
    EXPECT_EQ(t.w, 0.0f);
  }
  // Falloff, phase and colour multiply per component; terms add.
  ScatteringTerm red;
  // At s = 0.375 the falloff is 0.75 and at mu = 0.75 the phase is 0.75, so red adds 0.5625 to x
  // and half of that, 0.28125, to y. Its zero blue leaves z at the isotropic value.
  red.falloff = [](float s) { return 2.0f * s; };
  red.phase = [](float mu) { return std::optional<fw::Vec3>(fw::Vec3{mu, mu, mu}); };
  red.scattering = {1.0f, 0.5f, 0.0f};
  const std::vector<ScatteringTerm> two{iso, red};
  const fw::Vec4 t = scattering_lut_texel(5, 4, 2, two);  // s = 0.375, mu = 0.75
  EXPECT_FLOAT_EQ(t.x, ISOTROPIC + 0.75f * 0.75f);
  EXPECT_FLOAT_EQ(t.y, ISOTROPIC + 0.75f * 0.75f * 0.5f);
  EXPECT_FLOAT_EQ(t.z, ISOTROPIC);
  // An empty term list gives a zero texel.
  EXPECT_EQ(scattering_lut_texel(0, 1, 1, {}), (fw::Vec4{0.0f, 0.0f, 0.0f, 0.0f}));
}

}  // namespace
}  // namespace kelvo::lit_renderer
