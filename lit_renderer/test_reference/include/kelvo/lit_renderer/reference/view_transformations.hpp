#pragma once
// C++ f32 port of the lit shader library's view transformations
// (render/view_transformations.wesl): the render core's conversions applied
// with one view's matrices, the previous frame's for motion, and the depth
// conversions chosen by the view's projection switch.

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Mat4;
using render::shader_reference::Vec2;
using render::shader_reference::Vec3;
using render::shader_reference::Vec4;

// The members of the view uniform the conversions read.
struct ViewMatrices {
  Mat4 clip_from_world;
  Mat4 world_from_clip;
  Mat4 world_from_view;
  Mat4 view_from_world;
  Mat4 clip_from_view;
  Mat4 view_from_clip;
  Vec4 viewport;  // origin x, y, then width, height in pixels
};

// The members of the previous frame's view record the conversions read.
struct PreviousViewMatrices {
  Mat4 view_from_world;
  Mat4 clip_from_world;
  Mat4 clip_from_view;
};

// The shader's projection switch: Perspective / Orthographic read single
// matrix entries, Nonstandard the full matrices.
enum class ViewProjection { Perspective, Orthographic, Nonstandard };

struct ViewTransforms {
  ViewMatrices view;
  PreviousViewMatrices previous;
  ViewProjection projection = ViewProjection::Nonstandard;

  Vec3 position_view_to_world(Vec3 p) const;
  Vec3 position_clip_to_world(Vec4 clip) const;
  Vec3 position_ndc_to_world(Vec3 ndc) const;
  Vec3 direction_view_to_world(Vec3 d) const;
  Vec3 direction_clip_to_world(Vec4 clip) const;
  Vec3 position_world_to_view(Vec3 p) const;
  Vec3 position_clip_to_view(Vec4 clip) const;
  Vec3 position_ndc_to_view(Vec3 ndc) const;
  Vec3 direction_world_to_view(Vec3 d) const;
  Vec3 direction_clip_to_view(Vec4 clip) const;
  Vec3 position_world_to_prev_view(Vec3 p) const;
  Vec3 position_world_to_prev_ndc(Vec3 p) const;
  Vec4 position_world_to_clip(Vec3 p) const;
  Vec4 position_view_to_clip(Vec3 p) const;
  Vec4 direction_world_to_clip(Vec3 d) const;
  Vec4 direction_view_to_clip(Vec3 d) const;
  Vec3 position_world_to_ndc(Vec3 p) const;
  Vec3 position_view_to_ndc(Vec3 p) const;
  float perspective_camera_near() const;
  float depth_ndc_to_view_z(float ndc_depth) const;
  float view_z_to_depth_ndc(float view_z) const;
  float prev_view_z_to_depth_ndc(float view_z) const;
  Vec2 frag_coord_to_uv(Vec2 frag_coord) const;
  Vec3 frag_coord_to_ndc(Vec4 frag_coord) const;
  Vec2 ndc_to_frag_coord(Vec2 ndc) const;
};

}  // namespace kelvo::lit_renderer::reference
