#pragma once
// f32 ports of "cluster.wesl": the records of the GPU clustering passes and
// the bounding-box functions that map an object's sphere to clusters.

#include <cstdint>

#include "fw/math/int_vec.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"

namespace kelvo::lit_renderer::reference {

inline constexpr std::uint32_t CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT = 0;
inline constexpr std::uint32_t CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT = 1;
inline constexpr std::uint32_t CLUSTERABLE_OBJECT_TYPE_REFLECTION_PROBE = 2;
inline constexpr std::uint32_t CLUSTERABLE_OBJECT_TYPE_IRRADIANCE_VOLUME = 3;
inline constexpr std::uint32_t CLUSTERABLE_OBJECT_TYPE_DECAL = 4;
inline constexpr std::uint32_t CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT = 5;

struct Aabb {
  fw::Vec3 min{};
  fw::Vec3 max{};
};
struct AabbU {
  fw::UVec3 min{};  // inclusive
  fw::UVec3 max{};  // inclusive
};

Aabb cluster_space_object_aabb(fw::Vec3 position, float radius, const fw::Mat4& view_from_world,
                               const fw::Mat4& clip_from_view, fw::Vec3 view_from_world_scale) noexcept;
fw::Vec3 compute_view_from_world_scale(const fw::Mat4& world_from_view) noexcept;
fw::UVec3 ndc_position_to_cluster(fw::UVec3 cluster_dimensions, fw::Vec2 cluster_factors, bool is_orthographic,
                                  fw::Vec3 ndc_p, float view_z) noexcept;
AabbU calculate_sphere_cluster_bounds(fw::Vec3 position, float radius, const fw::Mat4& view_from_world,
                                      const fw::Mat4& clip_from_view, fw::Vec3 view_from_world_scale,
                                      fw::UVec3 cluster_dimensions, fw::Vec2 cluster_factors,
                                      bool is_orthographic) noexcept;

}  // namespace kelvo::lit_renderer::reference
