/*
 * Filters shadow lookups on the CPU for 2D maps and cube maps. The sample_shadow_map and
 * sample_shadow_cubemap entry points pick a kernel from the filter method. Each kernel turns one
 * lookup into several offset calls to the map's tap and returns their weighted sum. The spiral
 * kernels share random_rotation_matrix, which turns the sample pattern by a per-pixel angle.
 * compare_bilinear and its cube form work one level lower, comparing a depth against stored texels
 * and blending the pass or fail results.
 */
#include "kelvo/lit_renderer/reference/shadow_sampling.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/lit_renderer/reference/pbr_utils.hpp"
#include "kelvo/render/shader_reference/functions.hpp"
#include "lighting_vec.hpp"

namespace kelvo::lit_renderer::reference {

using namespace lighting;

namespace {

constexpr float PI = 3.141592653589793f;

Vec2 rotate(const Rotation2& r, Vec2 v) { return r.c0 * v.x + r.c1 * v.y; }

}  // namespace

// Without temporal the frame is pinned to 1, so a pixel keeps the same angle from frame to frame.
// With it, the angle also depends on frame_count, so the noise changes over time.
Rotation2 random_rotation_matrix(Vec2 scale, bool temporal, std::uint32_t frame_count) {
  const std::uint32_t frame = temporal ? frame_count : 1u;
  const float random_angle = 2.0f * PI * interleaved_gradient_noise(scale, frame);
  const float s = std::sin(random_angle), c = std::cos(random_angle);
  return {{c, -s}, {s, c}};
}

// Linear remap without clamping: a value outside min1..max1 extrapolates past min2..max2. min1 and
// max1 must differ, or the division is by zero.
float map(float min1, float max1, float min2, float max2, float value) {
  return min2 + (value - min1) * (max2 - min2) / (max1 - min1);
}

Vec2 calculate_uv_offset_scale_jimenez_fourteen(Vec2 size, float texel_size, float blur_size) {
  const float f = map(0.00390625f, 0.022949219f, 0.015f, 0.035f, texel_size);
  const float s = f * blur_size;
  return {s / (texel_size * size.x), s / (texel_size * size.y)};
}

float sample_shadow_map_castano_thirteen(const ShadowMap2d& m, Vec2 light_local, float depth, std::int32_t layer) {
  const Vec2 inv{1.0f / m.size.x, 1.0f / m.size.y};
  const Vec2 uv = light_local * m.size;
  // Picks the texel corner nearest to uv; s and t are the position relative to it, in 0..1. For
  // uv.x = 10.25, base.x is 10 and s is 0.75.
  Vec2 base{std::floor(uv.x + 0.5f), std::floor(uv.y + 0.5f)};
  const float s = uv.x + 0.5f - base.x;
  const float t = uv.y + 0.5f - base.y;
  base = (base - Vec2{0.5f, 0.5f}) * inv;
  // Nine taps at fractional offsets stand in for a wider kernel, so the offsets in u and v depend
  // on these weights and must change with them. The three weights add up to 12 for any s: s = 0.75
  // gives 1.75 + 7 + 3.25.
  const float uw[3] = {4.0f - 3.0f * s, 7.0f, 1.0f + 3.0f * s};
  const float u[3] = {(3.0f - 2.0f * s) / uw[0] - 2.0f, (3.0f + s) / uw[1], s / uw[2] + 2.0f};
  const float vw[3] = {4.0f - 3.0f * t, 7.0f, 1.0f + 3.0f * t};
  const float v[3] = {(3.0f - 2.0f * t) / vw[0] - 2.0f, (3.0f + t) / vw[1], t / vw[2] + 2.0f};
  float sum = 0.0f;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) sum += uw[i] * vw[j] * m.tap(base + Vec2{u[i], v[j]} * inv, depth, layer);
  }
  // Both axes sum to 12, so 12 * 12 = 144 brings the total weight to 1.
  return sum * (1.0f / 144.0f);
}

float sample_shadow_map_jimenez_fourteen(const ShadowMap2d& m, Vec2 light_local, float depth, std::int32_t layer,
                                         Vec2 frag_coord_xy, float texel_size, float blur_size, bool temporal) {
  const Rotation2 r = random_rotation_matrix(frag_coord_xy, temporal, m.frame_count);
  const Vec2 scale = calculate_uv_offset_scale_jimenez_fourteen(m.size, texel_size, blur_size);
  float sum = 0.0f;
  // Rotation comes before the scale, because the scale can differ per axis. Scaling first would
  // turn the stretch along with the pattern.
  for (const Vec2& offset : SPIRAL_OFFSETS) sum += m.tap(light_local + rotate(r, offset) * scale, depth, layer);
  // The divisor is fixed, so it has to match the number of entries in SPIRAL_OFFSETS.
  return sum / 8.0f;
}

// Only the temporal method uses frag_coord_xy and texel_size. None yields 0 without touching the
// map.
float sample_shadow_map(ShadowFilterMethod method, const ShadowMap2d& m, Vec2 light_local, float depth,
                        std::int32_t layer, Vec2 frag_coord_xy, float texel_size) {
  switch (method) {
    case ShadowFilterMethod::Gaussian: return sample_shadow_map_castano_thirteen(m, light_local, depth, layer);
    case ShadowFilterMethod::Temporal:
      return sample_shadow_map_jimenez_fourteen(m, light_local, depth, layer, frag_coord_xy, texel_size, 1.0f, true);
    case ShadowFilterMethod::Hardware2x2: return m.tap(light_local, depth, layer);
    case ShadowFilterMethod::None: break;
  }
  return 0.0f;
}

// The method decides only whether the spiral rotation changes per frame. Every method, None
// included, runs the spiral at blur size 0.5.
float sample_shadow_map_pcss(ShadowFilterMethod method, const ShadowMap2d& m, Vec2 light_local, float depth,
                             std::int32_t layer, Vec2 frag_coord_xy, float texel_size) {
  return sample_shadow_map_jimenez_fourteen(m, light_local, depth, layer, frag_coord_xy, texel_size, 0.5f,
                                            method == ShadowFilterMethod::Temporal);
}

namespace {

struct CubeBasis {
  Vec3 x, y;
};

// Builds two offset axes from the lookup direction. Multiplying by the distance makes the offsets
// grow with the direction vector they are added to, so the kernel covers about the same angle near
// and far.
CubeBasis cube_basis(Vec3 light_local, float scale, float distance_to_light) {
  const render::shader_reference::Mat3 b = render::shader_reference::orthonormalize(normalize(light_local));
  // (basis * scale) * distance, column by column as the shader scales the matrix.
  return {(b.c[0] * scale) * distance_to_light, (b.c[1] * scale) * distance_to_light};
}

float at_offset(const ShadowMapCube& m, Vec2 position, float coeff, const CubeBasis& basis, Vec3 light_local,
                float depth, std::uint32_t light_id) {
  return m.tap(light_local + position.x * basis.x + position.y * basis.y, depth, light_id) * coeff;
}

}  // namespace

float sample_shadow_cubemap_gaussian(const ShadowMapCube& m, Vec3 light_local, float depth, float scale,
                                     float distance_to_light, std::uint32_t light_id) {
  const CubeBasis basis = cube_basis(light_local, scale, distance_to_light);
  float sum = 0.0f;
  // The sum isn't divided afterwards, so the coefficients alone set the overall weight.
  for (int k = 0; k < 8; ++k) {
    sum += at_offset(m, D3D_SAMPLE_POINT_POSITIONS[k], D3D_SAMPLE_POINT_COEFFS[k], basis, light_local, depth, light_id);
  }
  return sum;
}

float sample_shadow_cubemap_jittered(const ShadowMapCube& m, Vec3 light_local, float depth, Vec2 frag_coord_xy,
                                     float scale, float distance_to_light, std::uint32_t light_id, bool temporal) {
  const CubeBasis basis = cube_basis(light_local, scale, distance_to_light);
  const Rotation2 r = random_rotation_matrix(frag_coord_xy, temporal, m.frame_count);
  float sum = 0.0f;
  for (const Vec2& offset : SPIRAL_OFFSETS) {
    // The weight 0.125 is 1/8 per tap and relies on SPIRAL_OFFSETS having eight entries.
    sum += at_offset(m, rotate(r, offset) * POINT_SHADOW_TEMPORAL_OFFSET_SCALE, 0.125f, basis, light_local, depth,
                     light_id);
  }
  return sum;
}

float sample_shadow_cubemap(ShadowFilterMethod method, const ShadowMapCube& m, Vec3 light_local,
                            float distance_to_light, float depth, std::uint32_t light_id, Vec2 frag_coord_xy) {
  switch (method) {
    case ShadowFilterMethod::Gaussian:
      return sample_shadow_cubemap_gaussian(m, light_local, depth, POINT_SHADOW_SCALE, distance_to_light, light_id);
    case ShadowFilterMethod::Temporal:
      return sample_shadow_cubemap_jittered(m, light_local, depth, frag_coord_xy, POINT_SHADOW_SCALE,
                                            distance_to_light, light_id, true);
    case ShadowFilterMethod::Hardware2x2: return m.tap(light_local, depth, light_id);
    case ShadowFilterMethod::None: break;
  }
  return 0.0f;
}

float sample_shadow_cubemap_pcss(ShadowFilterMethod method, const ShadowMapCube& m, Vec3 light_local,
                                 float distance_to_light, float depth, std::uint32_t light_id, Vec2 frag_coord_xy) {
  return sample_shadow_cubemap_jittered(m, light_local, depth, frag_coord_xy, POINT_SHADOW_SCALE * 0.5f,
                                        distance_to_light, light_id, method == ShadowFilterMethod::Temporal);
}

namespace {

// The reference depth is the left operand and the stored depth the right one. With GreaterEqual, a
// depth of 0.5 against a stored 0.3 passes.
bool passes(DepthCompare compare, float depth, float stored) {
  switch (compare) {
    case DepthCompare::Less: return depth < stored;
    case DepthCompare::LessEqual: return depth <= stored;
    case DepthCompare::Greater: return depth > stored;
    case DepthCompare::GreaterEqual: return depth >= stored;
  }
  return false;
}

}  // namespace

// Compares first and filters second: blending depths before the test would invent a surface
// between two texels. With size 4 and uv.x = 0.5, x is 1.5, so texels 1 and 2 count half each.
float compare_bilinear(const DepthLayers& map, DepthCompare compare, Vec2 uv, float depth, std::uint32_t layer) {
  const float n = static_cast<float>(map.size);
  const float x = uv.x * n - 0.5f, y = uv.y * n - 0.5f;
  const float x0 = std::floor(x), y0 = std::floor(y);
  const float fx = x - x0, fy = y - y0;
  const auto last = static_cast<std::int64_t>(map.size) - 1;
  auto texel = [&](float tx, float ty) {
    // The clamp runs on signed values because the footprint can start at -1: uv.x = 0 gives x0 =
    // -1, which becomes texel 0. map.size must be at least 1.
    const auto cx = static_cast<std::uint32_t>(std::clamp(static_cast<std::int64_t>(tx), std::int64_t{0}, last));
    const auto cy = static_cast<std::uint32_t>(std::clamp(static_cast<std::int64_t>(ty), std::int64_t{0}, last));
    return passes(compare, depth, map.at(layer, cx, cy)) ? 1.0f : 0.0f;
  };
  const float top = mix(texel(x0, y0), texel(x0 + 1, y0), fx);
  const float bottom = mix(texel(x0, y0 + 1), texel(x0 + 1, y0 + 1), fx);
  return mix(top, bottom, fy);
}

float compare_bilinear_cube(const DepthLayers& faces, DepthCompare compare, Vec3 direction, float depth,
                            std::uint32_t cube) {
  const CubeUV c = dir_to_cube_uv(direction);
  // Faces are stored six per cube, so cube 2, face 3 is layer 15. The bilinear footprint is
  // clamped within that face and doesn't reach into a neighbouring one.
  return compare_bilinear(faces, compare, c.uv, depth, cube * 6 + c.face);
}

}  // namespace kelvo::lit_renderer::reference
