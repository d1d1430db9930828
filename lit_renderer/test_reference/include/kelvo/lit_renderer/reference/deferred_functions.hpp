#pragma once
// C++ f32 ports of the G-buffer write and read (deferred/functions.wesl) and
// of the pieces they call: the view direction and diffuse colour
// (render/pbr_functions.wesl) and the motion vector
// (render/pbr_prepass_functions.wesl), with the deferred prepass's outputs.

#include <array>
#include <cstdint>

#include "kelvo/lit_renderer/reference/pbr_types.hpp"
#include "kelvo/lit_renderer/reference/view_transformations.hpp"

namespace kelvo::lit_renderer::reference {

using GBufferPixel = std::array<std::uint32_t, 4>;

// The view-uniform members these functions read beyond the conversions'.
struct DeferredView {
  ViewTransforms transforms;
  Vec3 world_position;
  float exposure = 1.0f;
  Mat4 unjittered_clip_from_world;
  Mat4 previous_unjittered_clip_from_world;
};

Vec3 calculate_view(const DeferredView& view, Vec4 world_position, bool is_orthographic);
Vec3 calculate_diffuse_color(Vec3 base_color, float metallic, float specular_transmission, float diffuse_transmission);
Vec2 calculate_motion_vector(const DeferredView& view, Vec4 world_position, Vec4 previous_world_position);

GBufferPixel deferred_gbuffer_from_pbr_input(const DeferredView& view, const PbrInputValues& in);
PbrInputValues pbr_input_from_deferred_gbuffer(const DeferredView& view, Vec4 frag_coord, const GBufferPixel& gbuffer);

// The members of the prepass vertex output the deferred output reads.
struct PrepassVertexOutput {
  Vec3 world_normal;
  Vec4 world_position, previous_world_position;
};
// With every switch on: normal and motion-vector targets as well.
struct DeferredPrepassOutput {
  Vec4 normal;
  Vec2 motion_vector;
  GBufferPixel deferred{};
  std::uint32_t deferred_lighting_pass_id = 0;
};
DeferredPrepassOutput deferred_output(const DeferredView& view, const PrepassVertexOutput& in, const PbrInputValues& pbr_input);

}  // namespace kelvo::lit_renderer::reference
