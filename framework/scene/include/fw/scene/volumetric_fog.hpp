#pragma once
// Ray-marched fog inside boxes, lit by the lights that carry
// `VolumetricLight` (light.hpp).
//
// `VolumetricFog` goes on a 3D camera: it draws every fog volume with these
// ambient and marching settings. `FogVolume` goes on an entity with a
// transform: the fog fills the unit cube centred at the entity's origin
// (local -0.5 to 0.5 on each axis), so the entity's scale is the box's size.
// Nothing is drawn while no light in the world is volumetric.
//
//   world.spawn(fw::Transform::from_scale({40, 8, 40}), fw::FogVolume{.density_factor = 0.05f});
//
// Cost: the renderer marches `step_count` steps per covered pixel and per
// volume, each step looking at every volumetric light of its cluster.

#include <cstdint>
#include <optional>

#include "fw/asset/handle.hpp"
#include "fw/color/color.hpp"
#include "fw/color/color_reflect.hpp"
#include "fw/math/vec3.hpp"
#include "fw/reflect/math_types.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/scene/image.hpp"

namespace fw {

// A camera's volumetric-fog settings.
struct VolumetricFog {
  // Light the fog scatters towards the camera with no light source, scaled
  // by the fog's transmittance along the ray (not by its density).
  Color ambient_color = Color::WHITE;
  float ambient_intensity = 0.1f;
  // How far, in steps, each pixel's march start is moved by a per-pixel
  // noise; above 0 it trades banding for noise.
  float jitter_strength = 0.0f;
  // Fixed steps per ray; at least 1 (0 marches nothing and divides by zero).
  std::uint32_t step_count = 64;
};

FW_REFLECT_STRUCT(VolumetricFog, "fw::VolumetricFog", ambient_color, ambient_intensity,
                  jitter_strength, step_count);

// One box of fog.
struct FogVolume {
  Color fog_color = Color::WHITE;
  // Density everywhere inside, multiplied by the density texture's red
  // channel when there is one.
  float density_factor = 0.1f;
  // A 3D image over the box (texture coordinates 0..1 across it); none:
  // uniform density.
  std::optional<Handle<Image>> density_texture;
  // Added to the texture coordinates before sampling (scrolls the density).
  Vec3 density_texture_offset{0.0f, 0.0f, 0.0f};
  // Light lost per unit of length and density, and light scattered.
  float absorption = 0.3f;
  float scattering = 0.3f;
  // Henyey-Greenstein g: 0 scatters evenly, towards 1 forwards.
  float scattering_asymmetry = 0.5f;
  Color light_tint = Color::WHITE;
  float light_intensity = 1.0f;
};

FW_REFLECT_STRUCT(FogVolume, "fw::FogVolume", fog_color, density_factor, density_texture,
                  density_texture_offset, absorption, scattering, scattering_asymmetry, light_tint, light_intensity);

}  // namespace fw
