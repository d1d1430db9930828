/*
 * Samples lightmaps, either with one filtered read or with a bicubic filter built from four, and
 * collects the light probes that reach a world position. The two halves share no state; each probe
 * query maps the point into the probe's own space and keeps it only if its falloff weight is not
 * zero.
 */
#include "kelvo/lit_renderer/reference/lightmap_probes.hpp"

#include <cmath>

#include "kelvo/render/shader_reference/functions.hpp"
#include "lighting_vec.hpp"

namespace kelvo::lit_renderer::reference {

using namespace lighting;

namespace {

// The low 16 bits become x and the high 16 bits y, with 0xFFFF mapping to exactly 1.
Vec2 unpack2x16unorm(std::uint32_t v) {
  return {static_cast<float>(v & 0xFFFFu) / 65535.0f, static_cast<float>(v >> 16u) / 65535.0f};
}

Vec3 rgb(Vec4 v) { return {v.x, v.y, v.z}; }

}  // namespace

// The four w functions are cubic B-spline weights for neighbouring texels and sum to 1; at a = 0
// they are 1/6, 4/6, 1/6 and 0.
float lightmap_w0(float a) { return (1.0f / 6.0f) * (a * (a * (3.0f - a) - 3.0f) + 1.0f); }
float lightmap_w1(float a) { return (1.0f / 6.0f) * (a * a * (3.0f * a - 6.0f) + 4.0f); }
float lightmap_w2(float a) { return (1.0f / 6.0f) * (a * (a * (3.0f - 3.0f * a) + 3.0f) + 1.0f); }
float lightmap_w3(float a) { return (1.0f / 6.0f) * (a * a * a); }
float lightmap_g0(float a) { return lightmap_w0(a) + lightmap_w1(a); }
float lightmap_g1(float a) { return lightmap_w2(a) + lightmap_w3(a); }
float lightmap_h0_approx(float a) { return -0.2f - a * (0.24f * a - 0.44f); }
float lightmap_h1_approx(float a) { return 1.0f + a * (0.24f * a - 0.04f); }

Vec2 lightmap_uv(std::uint32_t rect_min, std::uint32_t rect_max, Vec2 uv) {
  const Vec2 lo = unpack2x16unorm(rect_min), hi = unpack2x16unorm(rect_max);
  return {mix(lo.x, hi.x, uv.x), mix(lo.y, hi.y, uv.y)};
}

Vec3 lightmap_sample(const Texture2d& texture, const TextureSampling& sampling, Vec2 uv, bool bicubic) {
  if (!bicubic) return rgb(sample_level0(texture, sampling, uv));
  const Vec2 size{static_cast<float>(texture.width), static_cast<float>(texture.height)};
  const Vec2 texel{1.0f / size.x, 1.0f / size.y};
  // The half-texel shift makes the integer part name a texel centre; tap takes it off again before
  // sampling.
  const Vec2 puv{uv.x * size.x + 0.5f, uv.y * size.y + 0.5f};
  const Vec2 iuv{std::floor(puv.x), std::floor(puv.y)};
  const Vec2 f{fract(puv.x), fract(puv.y)};
  const float g0x = lightmap_g0(f.x), g1x = lightmap_g1(f.x);
  const float h0x = lightmap_h0_approx(f.x), h1x = lightmap_h1_approx(f.x);
  const float h0y = lightmap_h0_approx(f.y), h1y = lightmap_h1_approx(f.y);
  auto tap = [&](float x, float y) {
    return rgb(sample_level0(texture, sampling, {(x - 0.5f) * texel.x, (y - 0.5f) * texel.y}));
  };
  // Each tap falls between texels, so linear filtering blends four at once and four taps cover the
  // 4x4 neighbourhood. This relies on the sampler filtering linearly.
  const Vec3 p0 = tap(iuv.x + h0x, iuv.y + h0y), p1 = tap(iuv.x + h1x, iuv.y + h0y);
  const Vec3 p2 = tap(iuv.x + h0x, iuv.y + h1y), p3 = tap(iuv.x + h1x, iuv.y + h1y);
  return lightmap_g0(f.y) * (g0x * p0 + g1x * p1) + lightmap_g1(f.y) * (g0x * p2 + g1x * p3);
}

Mat4 transpose_affine_matrix(const Mat3x4& m) {
  // Rows 0-2 are the stored vectors, row 3 is (0, 0, 0, 1).
  Mat4 out;
  out.c[0] = {m.c[0].x, m.c[1].x, m.c[2].x, 0.0f};
  out.c[1] = {m.c[0].y, m.c[1].y, m.c[2].y, 0.0f};
  out.c[2] = {m.c[0].z, m.c[1].z, m.c[2].z, 0.0f};
  out.c[3] = {m.c[0].w, m.c[1].w, m.c[2].w, 1.0f};
  return out;
}

float light_probe_weight(Vec3 p, Vec3 falloff) {
  // The probe fills the cube from -0.5 to 0.5, and the weight fades to 0 at its faces. For c = 0.4
  // and falloff 0.25 it is 0.2 / 0.5 = 0.4. The floor on f avoids dividing by zero.
  auto axis = [](float c, float f) { return saturate((1.0f - 2.0f * std::abs(c)) / (2.0f * std::max(f, 0.0001f))); };
  return std::min(axis(p.x, falloff.x), std::min(axis(p.y, falloff.y), axis(p.z, falloff.z)));
}

std::vector<LightProbeQueryResult> light_probes_at(std::span<const LightProbeValues> probes,
                                                   std::span<const std::int32_t> ids, Vec3 world_position,
                                                   bool clustered) {
  std::vector<LightProbeQueryResult> out;
  auto query = [&](std::uint32_t index) {
    const LightProbeValues& probe = probes[index];
    const Mat4 m = transpose_affine_matrix(probe.light_from_world_transposed);
    const Vec4 p = render::shader_reference::mat4_mul(m, {world_position.x, world_position.y, world_position.z, 1.0f});
    const float weight = light_probe_weight({p.x, p.y, p.z}, probe.falloff);
    if (weight == 0.0f) return;
    out.push_back({probe.cubemap_index, probe.intensity, m, probe.parallax_correction_bounds, weight, probe.flags});
  };
  if (!clustered) {
    for (std::uint32_t i = 0; i < probes.size(); ++i) query(i);
  } else {
    for (const std::int32_t id : ids) {
      // Negative ids mark entries without a probe and are skipped before the cast would turn them
      // into huge indices.
      if (id >= 0) query(static_cast<std::uint32_t>(id));
    }
  }
  return out;
}

}  // namespace kelvo::lit_renderer::reference
