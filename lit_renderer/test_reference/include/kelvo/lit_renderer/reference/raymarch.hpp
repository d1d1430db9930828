#pragma once
// C++ f32 port of the depth ray marcher ("ssr/raymarch.wesl"): the hybrid
// root finder over any distance function, the frustum clipping of the
// segment, and the march over a depth image given as two lookups (bilinear
// and nearest, reverse-Z depth).

#include <cstdint>
#include <functional>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Vec2;
using render::shader_reference::Vec3;
using render::shader_reference::Vec4;

struct DistanceWithPenetration {
  float distance = 0;
  bool valid = false;
  float penetration = 0;
};

struct HybridRootFinder {
  std::uint32_t linear_steps = 0;
  std::uint32_t bisection_steps = 0;
  bool use_secant = false;
  float linear_march_exponent = 1;
  float jitter = 0;
  float min_t = 0;
  float max_t = 1;
};

using DistanceFn = std::function<DistanceWithPenetration(Vec3 point)>;

struct RootFound {
  bool intersected = false;
  float t = 0;  // the lower end on a miss
  DistanceWithPenetration d;
  std::uint32_t evaluations = 0;
};
RootFound hybrid_root_finder_find_root(const HybridRootFinder& finder, Vec3 start, Vec3 end, const DistanceFn& distance);

struct DepthImage {
  std::function<float(Vec2 uv)> linear;
  std::function<float(Vec2 uv)> nearest;
  Vec2 size;
};

struct DepthRayMarch {
  std::uint32_t linear_steps = 4;
  float linear_march_exponent = 1;
  std::uint32_t bisection_steps = 0;
  bool use_secant = false;
  float jitter = 1;
  Vec3 ray_start_cs, ray_end_cs;
  bool march_behind_surfaces = false;
  bool use_sloppy_march = false;
  float depth_thickness_linear_z = 1;
  Vec2 depth_tex_size;
};

struct DepthRayMarchResult {
  bool hit = false;
  float hit_t = 0;
  Vec2 hit_uv;
  float hit_penetration = 0;
  float hit_penetration_frac = 0;
  std::uint32_t linear_steps = 0;  // the steps the finder was given
};

DepthRayMarch depth_ray_march_new_from_depth(Vec2 depth_size);
// `dir_cs` in clip space; a finite ray ends at the clipped end point.
void depth_ray_march_to_cs_dir_impl(DepthRayMarch& m, Vec4 dir_cs, bool infinite);
void depth_ray_march_to_cs(DepthRayMarch& m, Vec3 end_cs);
std::uint32_t depth_ray_march_step_count(std::uint32_t linear_steps, float ray_length_px);
// near: the view's near distance (clip_from_view[3][2]).
DepthRayMarchResult depth_ray_march_march(const DepthRayMarch& m, const DepthImage& depth, float near);

}  // namespace kelvo::lit_renderer::reference
