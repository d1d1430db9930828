#pragma once
// C++ f32 ports of "lightmap.wesl" (the lightmap rectangle, the B-spline
// weights and tap offsets, bilinear and bicubic sampling over the texture
// model) and "light_probe.wesl" (the probe weight and both iterator forms).

#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/lit_renderer/reference/clustered_forward.hpp"
#include "kelvo/lit_renderer/reference/texture_sampling.hpp"
#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Mat3x4;
using render::shader_reference::Mat4;
using render::shader_reference::Vec2;
using render::shader_reference::Vec3;
using render::shader_reference::Vec4;

float lightmap_w0(float a);
float lightmap_w1(float a);
float lightmap_w2(float a);
float lightmap_w3(float a);
float lightmap_g0(float a);
float lightmap_g1(float a);
float lightmap_h0_approx(float a);
float lightmap_h1_approx(float a);

// The mesh record's packed rectangle (two unorm16 pairs) applied to uv.
Vec2 lightmap_uv(std::uint32_t rect_min, std::uint32_t rect_max, Vec2 uv);
// The lookup after the rectangle: bilinear, or the 4-tap bicubic.
Vec3 lightmap_sample(const Texture2d& texture, const TextureSampling& sampling, Vec2 lightmap_uv, bool bicubic);

Mat4 transpose_affine_matrix(const Mat3x4& matrix);

struct LightProbeValues {
  Mat3x4 light_from_world_transposed;
  Vec3 falloff;
  Vec3 parallax_correction_bounds;
  float intensity = 0;
  std::int32_t cubemap_index = 0;
  std::uint32_t flags = 0;
};

struct LightProbeQueryResult {
  std::int32_t texture_index = -1;
  float intensity = 0;
  Mat4 light_from_world;
  Vec3 parallax_correction_bounds;
  float weight = 0;
  std::uint32_t flags = 0;
};

// The falloff weight of a fragment in probe space.
float light_probe_weight(Vec3 probe_space_position, Vec3 falloff);

// Both iterator forms, run to the end: the probes found, in order. Clustered:
// `ids` are the cluster list's entries over the kind's range, read as
// signed. Brute force: every probe of `probes` in order (ids not read).
std::vector<LightProbeQueryResult> light_probes_at(std::span<const LightProbeValues> probes,
                                                   std::span<const std::int32_t> ids, Vec3 world_position,
                                                   bool clustered);

}  // namespace kelvo::lit_renderer::reference
