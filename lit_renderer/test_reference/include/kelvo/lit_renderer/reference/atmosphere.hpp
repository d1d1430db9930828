#pragma once
// C++ f32 port of the atmosphere shader library ("atmosphere/functions.wesl"
// and "atmosphere/bruneton_functions.wesl") and of the lookup-table shaders'
// per-texel work: the table parameterisations both ways, the ray geometry,
// medium sampling, the march segment and sample count, local in-scattering,
// the ray march, the visible part of the sun disk, and the transmittance,
// multiple-scattering and sky-view texels.
//
// Textures are `Table2D`: texels row after row, sampled as the GPU's linear
// filter with clamp-to-edge does (texel centres at (i + 0.5) / size). The
// caller gives the medium's tables and the earlier lookup tables, so the
// port of one table reads what the shader of that table would read.

#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference::atmosphere {

using render::shader_reference::Vec2;
using render::shader_reference::Vec3;
using render::shader_reference::Vec4;

inline constexpr float EPSILON = 1.0f;
inline constexpr float MIDPOINT_RATIO = 0.3f;
inline constexpr float MIN_EXTINCTION = 1e-12f;
inline constexpr float FRAC_2_PI = 0.15915494309f;
inline constexpr float FRAC_4_PI = 0.07957747154594767f;
inline constexpr float PHASE_MAPPING_N = 0.5f;

struct Atmosphere {
  Vec3 ground_albedo;
  float inner_radius = 0;
  float outer_radius = 0;
};

// A 2D table read with bilinear filtering and clamped coordinates.
struct Table2D {
  std::uint32_t width = 0, height = 0;
  std::vector<Vec4> texels;  // row-major
  Vec4 sample(Vec2 uv) const;
};

// The directional light as the library reads it.
struct DirectionalLight {
  Vec3 direction_to_light;  // unit length
  Vec3 color;
  float sun_disk_angular_size = 0;
  float sun_disk_intensity = 0;
};

// What every lookup reads: the atmosphere, the medium's two tables and the
// sizes of the tables whose mappings carry a sub-texel correction.
struct Inputs {
  Atmosphere atmosphere;
  const Table2D* medium_density = nullptr;
  const Table2D* medium_scattering = nullptr;
  const Table2D* transmittance = nullptr;
  const Table2D* multiscattering = nullptr;
  Vec2 multiscattering_size;
  Vec2 sky_view_size;
  std::span<const DirectionalLight> lights;
};

float unit_to_sub_uvs(float x, float resolution);
float sub_uvs_to_unit(float x, float resolution);

float distance_to_top_atmosphere_boundary(const Atmosphere& a, float r, float mu);
float distance_to_bottom_atmosphere_boundary(const Atmosphere& a, float r, float mu);
bool ray_intersects_ground(const Atmosphere& a, float r, float mu);
float max_atmosphere_distance(const Atmosphere& a, float r, float mu);
float get_local_r(float r, float mu, float t);
Vec3 get_local_up(float r, float t, Vec3 dir);
Vec3 clamp_to_surface(const Atmosphere& a, Vec3 p);

Vec2 transmittance_lut_r_mu_to_uv(const Atmosphere& a, float r, float mu);
Vec2 transmittance_lut_uv_to_r_mu(const Atmosphere& a, Vec2 uv);  // (r, mu)
Vec2 multiscattering_lut_r_mu_to_uv(const Atmosphere& a, Vec2 size, float r, float mu);
Vec2 multiscattering_lut_uv_to_r_mu(const Atmosphere& a, Vec2 size, Vec2 uv);
Vec2 sky_view_lut_r_mu_azimuth_to_uv(const Atmosphere& a, Vec2 size, float r, float mu, float azimuth);
// Before the sub-texel step: v = 0.5 on the horizon.
float sky_view_lut_unit_v(const Atmosphere& a, float r, float mu);
Vec2 sky_view_lut_uv_to_zenith_azimuth(const Atmosphere& a, Vec2 size, float r, Vec2 uv);
Vec3 zenith_azimuth_to_ray_dir(float zenith, float azimuth);
float ray_dir_azimuth(Vec3 dir);

// (start, end) of the march along a ray from radius r with zenith cosine mu.
Vec2 get_raymarch_segment(const Atmosphere& a, float r, float mu);
// The fractional sample count of a march of length t_max, and its steps.
float raymarch_sample_count(float t_max, float max_samples);
std::uint32_t raymarch_steps(float t_max, float max_samples);

float calculate_visible_sun_ratio(const Atmosphere& a, float r, float mu, float sun_angular_size);

Vec3 sample_density_lut(const Inputs& in, float r, float component);
Vec3 sample_scattering_lut(const Inputs& in, float r, float neg_l_dot_v);
Vec3 sample_transmittance_lut(const Inputs& in, float r, float mu);
Vec3 sample_multiscattering_lut(const Inputs& in, float r, float mu);
Vec3 sample_local_inscattering(const Inputs& in, Vec3 local_scattering, Vec3 ray_dir, Vec3 pos);

struct MarchResult {
  Vec3 inscattering;
  Vec3 transmittance;
  std::uint32_t steps = 0;
};
MarchResult raymarch_atmosphere(const Inputs& in, Vec3 pos, Vec3 ray_dir, float t_max, float max_samples, bool ground);

// Texel (i, j) of each table, as its shader writes it (rgb; alpha 1).
Vec3 transmittance_texel(const Inputs& in, Vec2 size, std::uint32_t samples, std::uint32_t i, std::uint32_t j);
Vec3 multiscattering_texel(const Inputs& in, Vec2 size, std::uint32_t samples, std::uint32_t i, std::uint32_t j);
// The camera at `camera` (atmosphere space, already clamped to the
// surface); the horizon frame's axes in world space give the direction.
Vec3 sky_view_texel(const Inputs& in, Vec2 size, std::uint32_t samples, Vec3 camera, Vec3 frame_x, Vec3 frame_y,
                    Vec3 frame_z, std::uint32_t i, std::uint32_t j);

// The aerial-view column of one screen texel: for each of `slices` depth
// slices, the natural logarithm of the light in-scattered from `camera`
// (atmosphere space, clamped to the surface) along `ray_dir` to the slice's
// far end, `samples` steps a slice, each channel at least 1e-6; no ground,
// no transmittance. Stops adding light, as the shader does, once the
// throughput is below 0.001 in every channel (later slices repeat the last).
std::vector<Vec3> aerial_view_column(const Inputs& in, std::uint32_t slices, std::uint32_t samples, float max_distance,
                                     Vec3 camera, Vec3 ray_dir);

}  // namespace kelvo::lit_renderer::reference::atmosphere
