#include "kelvo/lit_renderer/reference/view_transformations.hpp"

#include "kelvo/render/shader_reference/functions.hpp"

namespace kelvo::lit_renderer::reference {

namespace sr = render::shader_reference;

namespace {

Vec3 xyz(Vec4 v) { return {v.x, v.y, v.z}; }
Vec4 point(Vec3 p) { return {p.x, p.y, p.z, 1.0f}; }
Vec4 direction(Vec3 d) { return {d.x, d.y, d.z, 0.0f}; }
Vec3 divided(Vec4 v) { return {v.x / v.w, v.y / v.w, v.z / v.w}; }

// The orthographic conversions read clip_from_view[2][2] and [3][2].
float m22(const Mat4& m) { return m.c[2].z; }
float m32(const Mat4& m) { return m.c[3].z; }

}  // namespace

Vec3 ViewTransforms::position_view_to_world(Vec3 p) const { return xyz(sr::mat4_mul(view.world_from_view, point(p))); }
Vec3 ViewTransforms::position_clip_to_world(Vec4 clip) const { return xyz(sr::mat4_mul(view.world_from_clip, clip)); }
Vec3 ViewTransforms::position_ndc_to_world(Vec3 ndc) const { return sr::position_to_ndc(view.world_from_clip, ndc); }
Vec3 ViewTransforms::direction_view_to_world(Vec3 d) const {
  return xyz(sr::mat4_mul(view.world_from_view, direction(d)));
}
Vec3 ViewTransforms::direction_clip_to_world(Vec4 clip) const { return xyz(sr::mat4_mul(view.world_from_clip, clip)); }

Vec3 ViewTransforms::position_world_to_view(Vec3 p) const { return xyz(sr::mat4_mul(view.view_from_world, point(p))); }
Vec3 ViewTransforms::position_clip_to_view(Vec4 clip) const { return xyz(sr::mat4_mul(view.view_from_clip, clip)); }
Vec3 ViewTransforms::position_ndc_to_view(Vec3 ndc) const { return sr::position_to_ndc(view.view_from_clip, ndc); }
Vec3 ViewTransforms::direction_world_to_view(Vec3 d) const {
  return xyz(sr::mat4_mul(view.view_from_world, direction(d)));
}
Vec3 ViewTransforms::direction_clip_to_view(Vec4 clip) const { return xyz(sr::mat4_mul(view.view_from_clip, clip)); }

Vec3 ViewTransforms::position_world_to_prev_view(Vec3 p) const {
  return xyz(sr::mat4_mul(previous.view_from_world, point(p)));
}
Vec3 ViewTransforms::position_world_to_prev_ndc(Vec3 p) const {
  return divided(sr::mat4_mul(previous.clip_from_world, point(p)));
}

Vec4 ViewTransforms::position_world_to_clip(Vec3 p) const { return sr::mat4_mul(view.clip_from_world, point(p)); }
Vec4 ViewTransforms::position_view_to_clip(Vec3 p) const { return sr::mat4_mul(view.clip_from_view, point(p)); }
Vec4 ViewTransforms::direction_world_to_clip(Vec3 d) const { return sr::mat4_mul(view.clip_from_world, direction(d)); }
Vec4 ViewTransforms::direction_view_to_clip(Vec3 d) const { return sr::mat4_mul(view.clip_from_view, direction(d)); }

Vec3 ViewTransforms::position_world_to_ndc(Vec3 p) const { return sr::position_to_ndc(view.clip_from_world, p); }
Vec3 ViewTransforms::position_view_to_ndc(Vec3 p) const { return sr::position_to_ndc(view.clip_from_view, p); }

float ViewTransforms::perspective_camera_near() const { return m32(view.clip_from_view); }

float ViewTransforms::depth_ndc_to_view_z(float ndc_depth) const {
  switch (projection) {
    case ViewProjection::Perspective: return sr::perspective_depth_ndc_to_view_z(ndc_depth, perspective_camera_near());
    case ViewProjection::Orthographic:
      return sr::orthographic_depth_ndc_to_view_z(ndc_depth, m22(view.clip_from_view), m32(view.clip_from_view));
    case ViewProjection::Nonstandard: break;
  }
  return sr::depth_ndc_to_view_z_general(ndc_depth, view.view_from_clip);
}

float ViewTransforms::view_z_to_depth_ndc(float view_z) const {
  switch (projection) {
    case ViewProjection::Perspective: return sr::perspective_view_z_to_depth_ndc(view_z, perspective_camera_near());
    case ViewProjection::Orthographic:
      return sr::orthographic_view_z_to_depth_ndc(view_z, m22(view.clip_from_view), m32(view.clip_from_view));
    case ViewProjection::Nonstandard: break;
  }
  return sr::view_z_to_depth_ndc_general(view_z, view.clip_from_view);
}

// Perspective keeps the current view's near plane; the others read the
// previous frame's projection.
float ViewTransforms::prev_view_z_to_depth_ndc(float view_z) const {
  switch (projection) {
    case ViewProjection::Perspective: return sr::perspective_view_z_to_depth_ndc(view_z, perspective_camera_near());
    case ViewProjection::Orthographic:
      return sr::orthographic_view_z_to_depth_ndc(view_z, m22(previous.clip_from_view), m32(previous.clip_from_view));
    case ViewProjection::Nonstandard: break;
  }
  return sr::view_z_to_depth_ndc_general(view_z, previous.clip_from_view);
}

Vec2 ViewTransforms::frag_coord_to_uv(Vec2 frag_coord) const { return sr::frag_coord_to_uv(frag_coord, view.viewport); }
Vec3 ViewTransforms::frag_coord_to_ndc(Vec4 frag_coord) const { return sr::frag_coord_to_ndc(frag_coord, view.viewport); }
Vec2 ViewTransforms::ndc_to_frag_coord(Vec2 ndc) const { return sr::ndc_to_frag_coord(ndc, view.viewport); }

}  // namespace kelvo::lit_renderer::reference
