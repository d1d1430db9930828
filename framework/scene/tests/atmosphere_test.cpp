// The atmosphere components and the scattering medium: the earth-like
// medium's three terms at known heights, the phase functions' normalisation
// over the sphere, and the reflected forms of the two components.

#include "fw/scene/atmosphere.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Used both to turn heights into falloff fractions and to check the default atmosphere's shell, so
// the two cannot drift apart.
constexpr float THICKNESS = fw::EARTHLIKE_THICKNESS_METRES;

// The falloff's height fraction t (1 at the ground) of a height in metres.
float t_of(float height) { return 1.0f - height / THICKNESS; }

// Checks the coefficients first, then samples each term's falloff at chosen heights. The terms are
// read by position, so their order in the medium is part of what is tested.
TEST(ScatteringMedium, earthlike_terms_follow_their_heights_and_coefficients) {
  const fw::ScatteringMedium m = fw::ScatteringMedium::earthlike(64, 32);
  EXPECT_EQ(m.label, "earthlike_atmosphere");
  EXPECT_EQ(m.falloff_resolution, 64u);
  EXPECT_EQ(m.phase_resolution, 32u);
  ASSERT_EQ(m.terms.size(), 3u);
  const fw::ScatteringTerm& air = m.terms[0];
  const fw::ScatteringTerm& haze = m.terms[1];
  const fw::ScatteringTerm& ozone = m.terms[2];
  EXPECT_FLOAT_EQ(air.scattering.x, 5.802e-6f);
  EXPECT_FLOAT_EQ(air.scattering.y, 13.558e-6f);
  EXPECT_FLOAT_EQ(air.scattering.z, 33.1e-6f);
  EXPECT_FLOAT_EQ(haze.scattering.y, 3.996e-6f);
  EXPECT_FLOAT_EQ(haze.absorption.z, 4.4e-6f);
  EXPECT_FLOAT_EQ(ozone.absorption.y, 1.881e-6f);
  // Ozone carries no phase function, matching a term that absorbs light without scattering it.
  EXPECT_FALSE(ozone.phase.has_value());

  // Expected density of each term at one height in metres.
  struct Row {
    float height;
    float air, haze, ozone;
  };
  // Air falls off with a scale height of 8000 m and haze with 1200 m, so each reaches exp(-1) at
  // its own scale height. Ozone is a tent that peaks at 25000 m and reaches zero 15000 m either
  // side: at 17500 m it is 1 - 7500 / 15000 = 0.5, while 8000 m and 40000 m give 0.
  const Row rows[] = {
      {0.0f, 1.0f, 1.0f, 0.0f},
      {8'000.0f, std::exp(-1.0f), std::exp(-8'000.0f / 1'200.0f), 0.0f},
      {1'200.0f, std::exp(-0.15f), std::exp(-1.0f), 0.0f},
      {17'500.0f, std::exp(-17'500.0f / 8'000.0f), std::exp(-17'500.0f / 1'200.0f), 0.5f},
      {25'000.0f, std::exp(-25'000.0f / 8'000.0f), std::exp(-25'000.0f / 1'200.0f), 1.0f},
      {40'000.0f, std::exp(-5.0f), std::exp(-40'000.0f / 1'200.0f), 0.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.height);
    const float t = t_of(r.height);
    EXPECT_NEAR(fw::falloff_density(air.falloff, t), r.air, 1e-5f * std::fmax(1.0f, r.air));
    EXPECT_NEAR(fw::falloff_density(haze.falloff, t), r.haze, 1e-5f);
    EXPECT_NEAR(fw::falloff_density(ozone.falloff, t), r.ozone, 1e-4f);
  }
}

// A phase function spreads scattered light over directions without adding or losing energy, so its
// integral over the sphere has to be 1. Positive and negative asymmetry are both covered, as
// forward and backward peaks strain the sum differently.
TEST(ScatteringMedium, phase_functions_integrate_to_one_over_the_sphere) {
  const std::optional<fw::PhaseFunction> phases[] = {fw::PhaseIsotropic{}, fw::PhaseRayleigh{},
                                                     fw::PhaseHenyeyGreenstein{0.8f}, fw::PhaseHenyeyGreenstein{-0.3f}};
  for (const auto& phase : phases) {
    // Integral over mu in [-1, 1] of 2 pi p(mu), midpoint rule.
    const int n = 20'000;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      // Samples sit at the centres of the steps, from -0.99995 up to 0.99995, so neither end point
      // is evaluated.
      const float mu = -1.0f + 2.0f * (static_cast<float>(i) + 0.5f) / n;
      // The functions depend only on the angle to the light, so the turn around that axis
      // contributes a plain factor of 2 pi; 2 / n is the step width. One channel stands for the
      // sum.
      sum += phase_value(phase, mu)->x * 2.0 * std::numbers::pi * (2.0 / n);
    }
    EXPECT_NEAR(sum, 1.0, 2e-3);
  }
  // Rayleigh is 3 / (16 pi) * (1 + mu^2), and at mu = 0 the bracket is 1.
  EXPECT_FLOAT_EQ(fw::phase_value(fw::PhaseRayleigh{}, 0.0f)->y, 3.0f / (16.0f * std::numbers::pi_v<float>));
  // A term without a phase function yields no value, which callers must tell apart from a value of
  // zero.
  EXPECT_FALSE(fw::phase_value(std::nullopt, 0.5f).has_value());
}

// A zero scale or width would divide by zero in the plain formulas. The exponential then keeps
// density 1 at the ground (t = 1) and 0 above it, and a tent of zero width is 0 even at its
// centre.
TEST(ScatteringMedium, degenerate_falloffs_give_finite_densities) {
  EXPECT_EQ(fw::falloff_density(fw::FalloffExponential{0.0f}, 0.5f), 0.0f);
  EXPECT_EQ(fw::falloff_density(fw::FalloffExponential{0.0f}, 1.0f), 1.0f);
  EXPECT_EQ(fw::falloff_density(fw::FalloffTent{0.5f, 0.0f}, 0.5f), 0.0f);
  EXPECT_EQ(fw::falloff_density(fw::FalloffLinear{}, 0.25f), 0.25f);
  EXPECT_EQ(fw::falloff_density(fw::FalloffConstant{}, 0.25f), 1.0f);
}

// Takes a component to its dynamic form and back. Field names, order and count are part of the
// contract here, so renaming or reordering a field breaks the test.
TEST(Atmosphere, components_reflect_their_fields_by_name_and_rebuild) {
  EXPECT_EQ(fw::type_path<fw::Atmosphere>(), "fw::Atmosphere");
  EXPECT_EQ(fw::type_path<fw::AtmosphereEnvironmentMapLight>(), "fw::AtmosphereEnvironmentMapLight");
  const fw::AtmosphereEnvironmentMapLight light{0.78f, true, fw::UVec2{128, 128}};
  const fw::DynamicValue dynamic = fw::to_dynamic(light);
  const auto* s = dynamic.get_if<fw::DynamicStruct>();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->fields.size(), 3u);
  EXPECT_EQ(s->fields[2].name, "size");
  const auto back = fw::from_reflect<fw::AtmosphereEnvironmentMapLight>(dynamic);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size.x, 128u);
  EXPECT_FLOAT_EQ(back->intensity, 0.78f);
  const fw::Atmosphere a;
  EXPECT_EQ(a.inner_radius, 6'360'000.0f);
  // Exact comparison: the default radii must differ by precisely the thickness the medium is built
  // for.
  EXPECT_EQ(a.outer_radius - a.inner_radius, THICKNESS);
}

}  // namespace
