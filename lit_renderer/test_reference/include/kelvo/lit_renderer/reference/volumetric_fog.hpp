#pragma once
// C++ f32 port of the volumetric fog's march (volumetric_fog/volumetric_fog.wesl):
// the clip of the view ray against the volume's six inward planes and the
// opaque depth, the fixed-step march with Beer's law, the directional lights
// (stopping at the first one without the volumetric flag) and the clustered
// point and spot lights, and the Henyey-Greenstein phase. Textures are
// callbacks: the density texture's red channel and every shadow lookup (the
// lit fraction 0..1), so tests can feed a read-back cascade or a density
// image of their own.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Mat4;
using render::shader_reference::Vec2;
using render::shader_reference::Vec3;
using render::shader_reference::Vec4;

inline constexpr float FOG_FRAC_4_PI = 0.07957747154594767f;

// The record's fields the march reads.
struct FogVolumeRecord {
  Mat4 uvw_from_world;
  std::array<Vec4, 6> far_planes;
  Vec3 fog_color, light_tint, ambient_color;
  float ambient_intensity = 0;
  std::uint32_t step_count = 1;
  float bounding_radius = 0, absorption = 0, scattering = 0, density_factor = 0;
  Vec3 density_texture_offset;
  float scattering_asymmetry = 0, light_intensity = 0, jitter_strength = 0;
};

// Not `FogDirectionalLight`: the distance fog's port (fog.hpp) has a
// different record of that name in this namespace.
struct VolumetricFogDirectionalLight {
  bool volumetric = true;
  Vec3 direction_to_light;
  Vec3 color;
  float shadow_depth_bias = 0;
};

// A clustered light as the march sees it; `spot_direction` is the decoded
// direction (the record's custom data, the y sign flag applied).
struct FogClusteredLight {
  bool volumetric = true;
  bool spot = false;
  bool shadows = false;
  Vec3 position;
  Vec3 color;
  float inverse_square_range = 0;
  Vec3 spot_direction;
  float spot_scale = 0, spot_offset = 0;
};

struct FogMarchInputs {
  // The view.
  Mat4 view_from_clip;
  Mat4 world_from_view;
  float exposure = 1;
  float noise = 0;  // interleaved_gradient_noise of the pixel and frame
  // The pixel: NDC x, y and the opaque depth there.
  Vec2 ndc;
  float depth = 0;
  std::vector<VolumetricFogDirectionalLight> directional_lights;
  // The lights of the cluster of each step (one list for every step).
  std::vector<FogClusteredLight> clustered_lights;
  // Red channel of the density texture at (uvw + offset); none: the
  // textureless form.
  std::function<float(Vec3 uvw)> density_texture;
  // Lit fraction of directional light i at the step's world position (bias
  // added) and view depth; none: always lit.
  std::function<float(std::uint32_t light, Vec3 world, float view_z)> directional_shadow;
  // Lit fraction of clustered light i at a world position; none: lit.
  std::function<float(std::uint32_t light, Vec3 world)> clustered_shadow;
};

struct FogMarch {
  Vec3 light;            // the accumulated light A
  float coverage = 0;    // 1 - T of the point-and-spot march; 0 on a miss
  bool hit = false;      // the ray met fog in front of the opaque depth
  float ray_length = 0;  // L
};

float henyey_greenstein(float cosine, float g);
// (t_enter, t_exit) of O + t R inside the planes; t_exit <= t_enter: miss.
Vec2 clip_ray_to_planes(const std::array<Vec4, 6>& planes, Vec3 origin, Vec3 direction);
FogMarch march_volumetric_fog(const FogVolumeRecord& fog, const FogMarchInputs& in);
// What the fragment hands the straight-alpha blend: (A / coverage,
// coverage), zero without coverage.
Vec4 fog_blend_output(const FogMarch& m);

}  // namespace kelvo::lit_renderer::reference
