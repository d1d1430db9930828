/*
 * Supplies the random draws, low-discrepancy points and sphere and disk mappings used for
 * sampling, along with cube-face and pixel conversions and alpha blending. The random functions
 * share one caller-owned state by reference; each draw advances it, so the number and order of
 * draws decide the values that follow. The hemisphere and disk samplers turn those draws into
 * directions or points.
 */
#include "kelvo/lit_renderer/reference/pbr_utils.hpp"

#include <bit>
#include <cmath>

#include "kelvo/render/shader_reference/functions.hpp"
#include "vec_ops.hpp"

namespace kelvo::lit_renderer::reference {

namespace {

constexpr float PI = 3.141592653589793f;
constexpr float PI_2 = 6.283185307179586f;

std::uint32_t pcg_output(std::uint32_t& state) {
  state = state * 747796405u + 2891336453u;
  // The shift is the state's top four bits plus 4, so 4 to 19, and stays below the 32-bit width.
  const std::uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

float fract(float x) { return x - std::floor(x); }

}  // namespace

std::uint32_t rand_u(std::uint32_t& state) { return pcg_output(state); }

float rand_f(std::uint32_t& state) {
  // The bit pattern is a float just above 2^-32, so the largest words give a result a hair over 1.
  return static_cast<float>(pcg_output(state)) * std::bit_cast<float>(0x2f800004u);
}

Vec2 rand_vec2f(std::uint32_t& state) {
  const float x = rand_f(state);
  const float y = rand_f(state);
  return {x, y};
}

// n must be nonzero; results run from 0 to n - 1.
std::uint32_t rand_range_u(std::uint32_t n, std::uint32_t& state) { return rand_u(state) % n; }

Vec2 coords_to_viewport_uv(Vec2 p, Vec4 viewport) {
  return {(p.x - viewport.x) / viewport.z, (p.y - viewport.y) / viewport.w};
}

float interleaved_gradient_noise(Vec2 pixel, std::uint32_t frame) {
  const float offset = 5.588238f * static_cast<float>(frame % 64u);
  const float x = pixel.x + offset;
  const float y = pixel.y + offset;
  return fract(52.9829189f * fract(0.06711056f * x + 0.00583715f * y));
}

// The swaps reverse the bits of i and the last factor scales them into 0-1: i = 1 becomes
// 0x80000000, then 0.5. With n = 4, i = 3 gives (0.75, 0.75).
Vec2 hammersley_2d(std::uint32_t i, std::uint32_t n) {
  std::uint32_t r = i;
  r = (r << 16u) | (r >> 16u);
  r = ((r & 0x00FF00FFu) << 8u) | ((r & 0xFF00FF00u) >> 8u);
  r = ((r & 0x0F0F0F0Fu) << 4u) | ((r & 0xF0F0F0F0u) >> 4u);
  r = ((r & 0x33333333u) << 2u) | ((r & 0xCCCCCCCCu) >> 2u);
  r = ((r & 0x55555555u) << 1u) | ((r & 0xAAAAAAAAu) >> 1u);
  return {static_cast<float>(i) / static_cast<float>(n), static_cast<float>(r) * 2.3283064365386963e-10f};
}

// Adding a point on the unit sphere to a unit normal and normalising the sum gives the cosine
// weighting.
Vec3 sample_cosine_hemisphere(Vec3 normal, std::uint32_t& state) {
  const float cos_theta = 1.0f - 2.0f * rand_f(state);
  const float phi = PI_2 * rand_f(state);
  const float sin_theta = std::sqrt(std::fmax(1.0f - cos_theta * cos_theta, 0.0f));
  const Vec3 dir{normal.x + sin_theta * std::cos(phi), normal.y + sin_theta * std::sin(phi), normal.z + cos_theta};
  // A sphere point nearly opposite the normal leaves a sum too short to normalise.
  if (dir.x * dir.x + dir.y * dir.y + dir.z * dir.z < 1e-8f) return normal;
  return normalize(dir);
}

Vec3 sample_uniform_hemisphere(Vec3 normal, std::uint32_t& state) {
  const float cos_theta = rand_f(state);
  const float phi = PI_2 * rand_f(state);
  const float sin_theta = std::sqrt(std::fmax(1.0f - cos_theta * cos_theta, 0.0f));
  const float x = sin_theta * std::cos(phi);
  const float y = sin_theta * std::sin(phi);
  const float z = cos_theta;
  const auto m = render::shader_reference::orthonormalize(normal);
  return {m.c[0].x * x + m.c[1].x * y + m.c[2].x * z, m.c[0].y * x + m.c[1].y * y + m.c[2].y * z,
          m.c[0].z * x + m.c[1].z * y + m.c[2].z * z};
}

float uniform_hemisphere_inverse_pdf() { return PI_2; }

Vec2 square_to_disk(Vec2 square, float disk_radius) {
  const float a = square.x;
  float b = square.y;
  if (b == 0.0f) b = 1.0f;
  float r;
  float phi;
  // The larger coordinate becomes a signed radius and the ratio an angle within 45 degrees of its
  // axis. For (-1, 0.5) and radius 1, r = -1 and phi = -pi/8, which lands at about (-0.92, 0.38).
  if (a * a > b * b) {
    r = disk_radius * a;
    phi = (PI / 4.0f) * (b / a);
  } else {
    r = disk_radius * b;
    phi = (PI / 2.0f) - (PI / 4.0f) * (a / b);
  }
  return {r * std::cos(phi), r * std::sin(phi)};
}

Vec2 sample_disk(float disk_radius, std::uint32_t& state) {
  const Vec2 ab = rand_vec2f(state);
  return square_to_disk({2.0f * ab.x - 1.0f, 2.0f * ab.y - 1.0f}, disk_radius);
}

// Inverts dir_to_cube_uv up to length, so the axis signs of each face must change in both
// together.
Vec3 sample_cube_dir(Vec2 uv, std::uint32_t face) {
  const Vec2 c{2.0f * uv.x - 1.0f, 2.0f * uv.y - 1.0f};
  Vec3 dir;
  switch (face) {
    case 0: dir = {1.0f, -c.y, -c.x}; break;
    case 1: dir = {-1.0f, -c.y, c.x}; break;
    case 2: dir = {c.x, 1.0f, c.y}; break;
    case 3: dir = {c.x, -1.0f, -c.y}; break;
    case 4: dir = {c.x, -c.y, 1.0f}; break;
    case 5: dir = {-c.x, -c.y, -1.0f}; break;
    default: dir = {0.0f, 0.0f, 0.0f}; break;
  }
  return normalize(dir);
}

CubeUV dir_to_cube_uv(Vec3 dir) {
  const Vec3 a{std::fabs(dir.x), std::fabs(dir.y), std::fabs(dir.z)};
  CubeUV out;
  Vec2 uv;
  // Ties go to x, then y: (1, 1, 0) is face 0. The length of dir does not matter, but it must be
  // nonzero: (2, 0, 1) gives face 0, uv (0.25, 0.5).
  if (a.x >= a.y && a.x >= a.z) {
    if (dir.x > 0.0f) {
      out.face = 0;
      uv = {-dir.z / dir.x, -dir.y / dir.x};
    } else {
      out.face = 1;
      uv = {dir.z / a.x, -dir.y / a.x};
    }
  } else if (a.y >= a.z) {
    if (dir.y > 0.0f) {
      out.face = 2;
      uv = {dir.x / dir.y, dir.z / dir.y};
    } else {
      out.face = 3;
      uv = {dir.x / a.y, -dir.z / a.y};
    }
  } else {
    if (dir.z > 0.0f) {
      out.face = 4;
      uv = {dir.x / dir.z, -dir.y / dir.z};
    } else {
      out.face = 5;
      uv = {-dir.x / a.z, -dir.y / a.z};
    }
  }
  out.uv = {uv.x * 0.5f + 0.5f, uv.y * 0.5f + 0.5f};
  return out;
}

// bg and fg carry straight alpha, but the returned colour is already multiplied by coverage:
// half-transparent blue over half-transparent red gives (0.25, 0, 0.5, 0.75).
Vec4 porter_duff_over(Vec4 bg, Vec4 fg) {
  // mix(a, b, t) = a * (1 - t) + b * t
  auto mix = [](float a, float b, float t) { return a * (1.0f - t) + b * t; };
  return {mix(bg.x * bg.w, fg.x, fg.w), mix(bg.y * bg.w, fg.y, fg.w), mix(bg.z * bg.w, fg.z, fg.w),
          bg.w + fg.w * (1.0f - bg.w)};
}

}  // namespace kelvo::lit_renderer::reference
