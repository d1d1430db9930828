/*
 * Gives the lighting code arithmetic that reads like the shader's, as stateless functions on
 * values. The vector types belong to another namespace, so argument lookup doesn't find these
 * operators; users have to bring this namespace into scope.
 */
#pragma once
// f32 vector arithmetic for the lighting ports, one rounding per WGSL
// operation (no contraction), and the WGSL built-ins they use.

#include <algorithm>
#include <cmath>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference::lighting {

using render::shader_reference::Mat3;
using render::shader_reference::Mat4;
using render::shader_reference::Vec2;
using render::shader_reference::Vec3;
using render::shader_reference::Vec4;

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline Vec3 operator+(Vec3 a, float s) { return {a.x + s, a.y + s, a.z + s}; }
inline Vec3 operator+(float s, Vec3 a) { return {s + a.x, s + a.y, s + a.z}; }
inline Vec3 operator-(float s, Vec3 a) { return {s - a.x, s - a.y, s - a.z}; }
inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, Vec2 b) { return {a.x * b.x, a.y * b.y}; }
inline Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
inline Vec2 operator*(float s, Vec2 a) { return {s * a.x, s * a.y}; }

// The terms are summed from left to right; regrouping them could change the last bits of the
// result.
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline float length(Vec3 v) { return std::sqrt(dot(v, v)); }
inline float length(Vec2 v) { return std::sqrt(dot(v, v)); }
// The length must not be zero: a zero vector would give 0 / 0, which is NaN in each component.
inline Vec3 normalize(Vec3 v) {
  const float l = length(v);
  return {v.x / l, v.y / l, v.z / l};
}
// NaN passes through std::clamp, since both of its comparisons are false.
inline float saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }
// WGSL: e1 * (1 - e3) + e2 * e3.
inline float mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }
inline Vec3 mix(Vec3 a, Vec3 b, float t) { return {mix(a.x, b.x, t), mix(a.y, b.y, t), mix(a.z, b.z, t)}; }
inline Vec4 mix(Vec4 a, Vec4 b, float t) {
  return {mix(a.x, b.x, t), mix(a.y, b.y, t), mix(a.z, b.z, t), mix(a.w, b.w, t)};
}
inline float inverse_sqrt(float v) { return 1.0f / std::sqrt(v); }
// reflect(e1, e2) = e1 - 2 dot(e2, e1) e2.
inline Vec3 reflect(Vec3 i, Vec3 n) { return i - 2.0f * dot(n, i) * n; }
// Sums the matrix columns weighted by the vector's components.
inline Vec3 mul(const Mat3& m, Vec3 v) { return m.c[0] * v.x + m.c[1] * v.y + m.c[2] * v.z; }
inline Vec3 xyz(Vec4 v) { return {v.x, v.y, v.z}; }
inline float smoothstep(float lo, float hi, float x) {
  // lo and hi must differ. With lo = 0, hi = 4 and x = 1, t is 0.25 and the result 0.0625 * 2.5 =
  // 0.15625.
  const float t = saturate((x - lo) / (hi - lo));
  return t * t * (3.0f - 2.0f * t);
}
// Flooring keeps the result non-negative for negative input: -0.25 gives 0.75.
inline float fract(float v) { return v - std::floor(v); }

}  // namespace kelvo::lit_renderer::reference::lighting
