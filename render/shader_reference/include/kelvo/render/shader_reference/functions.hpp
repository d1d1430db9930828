#pragma once

#include "kelvo/render/shader_reference/vec.hpp"

// The shader library's functions, written again in C++ with f32 arithmetic in
// the shader's order of operations. WGSL's float `%` is the truncated
// remainder and `fract(x)` is `x - floor(x)`.
namespace kelvo::render::shader_reference {

// utils
Vec3 decompress_vertex_position(Vec4 compressed, Vec3 aabb_center, Vec3 aabb_half_extents);
Vec2 decompress_vertex_uv(Vec2 compressed, Vec4 uv_min_and_extents);
Vec3 octahedral_decode_signed(Vec2 v);
Vec4 octahedral_decode_tangent(Vec2 v);
Vec2 octahedral_encode(Vec3 v);
Vec3 octahedral_decode(Vec2 v);

// maths
Mat3 affine2_to_square(const Mat3x2& affine);
Mat4 affine3_to_square(const Mat3x4& affine);
Mat3 mat2x4_f32_to_mat3x3_unpack(const Mat2x4& a, float b);
Mat3 affine3_to_mat3x3(const Mat4x3& affine);
Mat3 inverse_mat3x3(const Mat3& m);
Mat4x3 inverse_affine3(const Mat4x3& affine);
Mat3 mat4x4_to_mat3x3(const Mat4& m);
bool sphere_intersects_plane_half_space(Vec4 plane, Vec4 sphere_center, float sphere_radius);
Vec3 powsafe(Vec3 color, float power);
Vec3 project_onto(Vec3 lhs, Vec3 rhs);
Mat3 orthonormalize(Vec3 z_basis);
Vec3 quat_rotate(Vec4 q, Vec3 dir);
Vec2 ray_sphere_intersect(float r, float mu, float sphere_radius);
float fast_acos(float x);
float fast_acos_4(float x);
float fast_atan2(float y, float x);

// colour
float gamma(float value);
float inverse_gamma(float value);
Vec3 srgb_to_linear_rgb(Vec3 c);
Vec3 linear_rgb_to_srgb(Vec3 c);
Vec3 oklab_to_linear_rgb(Vec3 c);
Vec3 linear_rgb_to_oklab(Vec3 c);
Vec3 okhsl_to_oklab(Vec3 hsl);
Vec3 okhsl_to_linear_rgb(Vec3 hsl);
Vec3 hsl_to_linear_rgb(Vec3 hsl);
Vec3 hsv_to_linear_rgb(Vec3 hsv);
Vec3 hwb_to_hsv(Vec3 hwb);
Vec3 hwb_to_linear_rgb(Vec3 hwb);
Vec3 oklch_to_linear_rgb(Vec3 lch);
float lerp_hue_short(float h, float g, float t);
float lerp_hue_long(float h, float g, float t);
Vec3 mix_oklch(Vec3 a, Vec3 b, float t);
Vec3 mix_oklch_long(Vec3 a, Vec3 b, float t);
Vec3 mix_hsv(Vec3 a, Vec3 b, float t);
Vec3 mix_hsv_long(Vec3 a, Vec3 b, float t);
Vec3 mix_hsl(Vec3 a, Vec3 b, float t);
Vec3 mix_hsl_long(Vec3 a, Vec3 b, float t);
Vec3 mix_okhsl(Vec3 a, Vec3 b, float t);
Vec3 mix_okhsl_long(Vec3 a, Vec3 b, float t);
Vec3 hsv_to_rgb(Vec3 hsv);
Vec3 rgb_to_hsv(Vec3 rgb);

// view: the position_*, direction_* and *_to_clip conversions are m x
// (point, w) with w = 1 for positions and 0 for directions; the *_ndc ones
// then divide by w.
Vec4 mat4_mul(const Mat4& m, Vec4 v);
Vec3 position_to_ndc(const Mat4& clip_from, Vec3 pos);
// Without a projection flag: from the full matrices.
float depth_ndc_to_view_z_general(float ndc_depth, const Mat4& view_from_clip);
float view_z_to_depth_ndc_general(float view_z, const Mat4& clip_from_view);
// With the projection flags (matrices given by the entries the functions read).
float perspective_depth_ndc_to_view_z(float ndc_depth, float near);
float perspective_view_z_to_depth_ndc(float view_z, float near);
float orthographic_depth_ndc_to_view_z(float ndc_depth, float m22, float m32);
float orthographic_view_z_to_depth_ndc(float view_z, float m22, float m32);
Vec2 ndc_to_uv(Vec2 ndc);
Vec2 uv_to_ndc(Vec2 uv);
Vec2 frag_coord_to_uv(Vec2 frag_coord, Vec4 viewport);
Vec3 frag_coord_to_ndc(Vec4 frag_coord, Vec4 viewport);
Vec2 ndc_to_frag_coord(Vec2 ndc, Vec4 viewport);

}  // namespace kelvo::render::shader_reference
