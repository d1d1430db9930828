/*
 * Evaluates the terms of a scattering medium: how dense a term is at a height, and how much light
 * it sends into an angle. Both evaluators dispatch on a variant with one lambda per alternative,
 * so an alternative that no lambda accepts does not compile. The Earth-like preset builds its
 * terms from the same falloff and phase types, with heights given as fractions of the atmosphere's
 * thickness.
 */
#include "fw/scene/atmosphere.hpp"

#include <cmath>
#include <numbers>

namespace fw {

namespace {

constexpr float PI = std::numbers::pi_v<float>;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// `t` is 1 at the ground and 0 at the top of the medium, so `1 - t` is the height as a fraction of
// the thickness.
float falloff_density(const Falloff& falloff, float t) {
  return std::visit(Overloaded{
                        [](FalloffConstant) { return 1.0f; },
                        [&](FalloffLinear) { return t; },
                        [&](FalloffExponential e) {
                          // A zero scale is a layer of no height: nothing above the ground.
                          if (!(e.scale > 0.0f)) return t >= 1.0f ? 1.0f : 0.0f;
                          // With scale 0.1 and t = 0.9 the height equals the scale, and the
                          // density is exp(-1), about 0.37.
                          return std::exp(-(1.0f - t) / e.scale);
                        },
                        [&](FalloffTent tent) {
                          if (!(tent.half_width > 0.0f)) return 0.0f;
                          // Peaks at 1 at the centre height and reaches 0 half a width away:
                          // centre 0.4, half width 0.2 and t = 0.5 give 1 - 0.1 / 0.2 = 0.5.
                          return std::fmax(0.0f, 1.0f - std::fabs((1.0f - t) - tent.center) / tent.half_width);
                        },
                    },
                    falloff);
}

// `mu` is the cosine of the scattering angle. A term without a phase function yields nullopt,
// which is how the absorbing-only ozone term is told apart from one that scatters evenly.
std::optional<Vec3> phase_value(const std::optional<PhaseFunction>& phase, float mu) {
  if (!phase) return std::nullopt;
  const float p = std::visit(Overloaded{
                                 [](PhaseIsotropic) { return 1.0f / (4.0f * PI); },
                                 [&](PhaseRayleigh) { return 3.0f * (1.0f + mu * mu) / (16.0f * PI); },
                                 [&](PhaseHenyeyGreenstein hg) {
                                   const float g = hg.asymmetry;
                                   const float denom = 1.0f + g * g - 2.0f * g * mu;
                                   // `denom * sqrt(denom)` is denom to the power 1.5. For g = 0.8
                                   // straight ahead (mu = 1), denom is 0.04 and the value about
                                   // 3.58, against 0.08 for isotropic scattering.
                                   return (1.0f - g * g) / (4.0f * PI * denom * std::sqrt(denom));
                                 },
                             },
                             *phase);
  return Vec3{p, p, p};
}

// In each term the first Vec3 is absorption and the second scattering, per metre and per colour
// channel. Heights in metres are divided by the thickness to match the falloff's 0..1 range.
ScatteringMedium ScatteringMedium::earthlike(std::uint32_t falloff_resolution, std::uint32_t phase_resolution) {
  constexpr float THICKNESS = EARTHLIKE_THICKNESS_METRES;
  ScatteringMedium m;
  m.label = "earthlike_atmosphere";
  m.falloff_resolution = falloff_resolution;
  m.phase_resolution = phase_resolution;
  // Air molecules.
  m.terms.push_back(ScatteringTerm{FalloffExponential{8'000.0f / THICKNESS}, PhaseRayleigh{}, Vec3{},
                                   Vec3{5.802e-6f, 13.558e-6f, 33.1e-6f}});
  // Haze: scatters strongly forwards and absorbs a little.
  m.terms.push_back(ScatteringTerm{FalloffExponential{1'200.0f / THICKNESS}, PhaseHenyeyGreenstein{0.8f},
                                   Vec3{4.4e-6f, 4.4e-6f, 4.4e-6f}, Vec3{3.996e-6f, 3.996e-6f, 3.996e-6f}});
  // Ozone: absorbs only, in a layer around 25 km.
  m.terms.push_back(ScatteringTerm{FalloffTent{25'000.0f / THICKNESS, 15'000.0f / THICKNESS}, std::nullopt,
                                   Vec3{0.650e-6f, 1.881e-6f, 0.085e-6f}, Vec3{}});
  return m;
}

}  // namespace fw
