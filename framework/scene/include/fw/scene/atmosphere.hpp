#pragma once
// A planet's atmosphere and the medium it is made of.
//
// `Atmosphere` goes on an entity with a transform: the entity's position is
// the planet's centre, `inner_radius` its surface and `outer_radius` where
// the air ends. A 3D camera that also carries the renderer's atmosphere
// settings sees the nearest such atmosphere as its sky and aerial
// perspective. `AtmosphereEnvironmentMapLight` on that camera asks for a
// cube map of the sky every frame, used as the camera's image-based light.
//
// `ScatteringMedium` (an asset) is the air: a list of terms, each a density
// over height with an absorption and a scattering colour and an optional
// phase function. The renderer bakes it into two tables of
// `falloff_resolution` columns (and `phase_resolution` rows of scattering
// angle), so both resolutions must be at least 1 and within the GPU's 2D
// texture limit; a medium outside that is refused when it is prepared.
//
//   auto medium = media.add(fw::ScatteringMedium::earthlike(256, 256));
//   world.spawn(fw::Transform::from_translation({0, -6'360'000, 0}),
//               fw::Atmosphere{.medium = medium});

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fw/asset/handle.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/math/vec3.hpp"
#include "fw/reflect/math_types.hpp"
#include "fw/reflect/reflect.hpp"

namespace fw {

// How a term's density varies with the height fraction t, which runs
// downward from the top of the medium (t = 0) to the ground (t = 1).
struct FalloffConstant {};
// Density rises linearly towards the ground: t.
struct FalloffLinear {};
// exp(-(1 - t) / scale): scale is the e-folding height as a fraction of the
// medium's thickness (0 gives no density above the ground).
struct FalloffExponential {
  float scale = 1.0f;
};
// max(0, 1 - |(1 - t) - center| / half_width): a layer peaking at the
// height fraction `center` above the ground (0 width gives no density).
struct FalloffTent {
  float center = 0.5f;
  float half_width = 0.5f;
};
using Falloff = std::variant<FalloffConstant, FalloffLinear, FalloffExponential, FalloffTent>;

// What fraction of light a term scatters from one direction into another,
// per steradian, by the cosine mu of the scattering angle.
struct PhaseIsotropic {};
// 3 (1 + mu^2) / (16 pi): small molecules.
struct PhaseRayleigh {};
// Henyey-Greenstein with asymmetry g in (-1, 1): forward-peaked haze.
struct PhaseHenyeyGreenstein {
  float asymmetry = 0.8f;
};
// None: the term only absorbs (scattering adds nothing to the view).
using PhaseFunction = std::variant<PhaseIsotropic, PhaseRayleigh, PhaseHenyeyGreenstein>;

struct ScatteringTerm {
  Falloff falloff = FalloffConstant{};
  std::optional<PhaseFunction> phase;
  Vec3 absorption{};  // per metre
  Vec3 scattering{};  // per metre
};

float falloff_density(const Falloff& falloff, float t);
// No value for a term without a phase function; the value is the same in
// every channel.
std::optional<Vec3> phase_value(const std::optional<PhaseFunction>& phase, float mu);

struct ScatteringMedium {
  std::optional<std::string> label;
  std::uint32_t falloff_resolution = 256;
  std::uint32_t phase_resolution = 256;
  std::vector<ScatteringTerm> terms;

  // An Earth-like air for an atmosphere 100 km thick
  // (EARTHLIKE_THICKNESS_METRES), labelled "earthlike_atmosphere":
  // - air: scattering (5.802, 13.558, 33.1)e-6 /m, density exp(-h / 8 km),
  //   the Rayleigh phase;
  // - haze: scattering 3.996e-6 and absorption 4.4e-6 /m in every channel,
  //   density exp(-h / 1.2 km), Henyey-Greenstein with g = 0.8;
  // - ozone: absorption (0.650, 1.881, 0.085)e-6 /m, density
  //   max(0, 1 - |h - 25 km| / 15 km), no phase;
  // h being the height above the ground.
  static ScatteringMedium earthlike(std::uint32_t falloff_resolution, std::uint32_t phase_resolution);
};

inline constexpr float EARTHLIKE_THICKNESS_METRES = 100'000.0f;

// The planet and its air. Radii in metres from the entity's position.
struct Atmosphere {
  float inner_radius = 6'360'000.0f;
  float outer_radius = 6'460'000.0f;
  Vec3 ground_albedo{0.3f, 0.3f, 0.3f};  // linear RGB, a Lambertian ground
  Handle<ScatteringMedium> medium;
};

// On a 3D camera with an atmosphere: the sky rendered each frame into a
// cube map of `size` texels a face (each side rounded up to a power of two)
// that lights the scene as an environment map of this intensity.
struct AtmosphereEnvironmentMapLight {
  float intensity = 1.0f;
  bool affects_lightmapped_mesh_diffuse = true;
  UVec2 size{256, 256};
};

FW_REFLECT_STRUCT(Atmosphere, "fw::Atmosphere", inner_radius, outer_radius, ground_albedo, medium);
FW_REFLECT_STRUCT(AtmosphereEnvironmentMapLight, "fw::AtmosphereEnvironmentMapLight", intensity,
                  affects_lightmapped_mesh_diffuse, size);
FW_REFLECT_OPAQUE(ScatteringMedium, "fw::ScatteringMedium");

}  // namespace fw
