#pragma once
// C++ f32 ports of the ambient-occlusion compute programs
// ("preprocess_depth.wesl", "ssao.wesl", "spatial_denoise.wesl"): the
// depth-aware weighted average, the edge weights and their packing, the R2
// noise along the Hilbert table, the sector masks, the 3 x 3 denoise, and
// the three programs over whole images as the GPU runs them (clamp-to-edge
// gathers, nearest-mip bilinear samples, stores rounded to the storage
// format), so read-back depth and normals give the visibility to expect.

#include <cstdint>
#include <vector>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Mat4;
using render::shader_reference::Vec2;
using render::shader_reference::Vec3;
using render::shader_reference::Vec4;

// One channel of w x h texels, row 0 first.
struct SsaoImage {
  std::uint32_t width = 0, height = 0;
  std::vector<float> texels;
  float at(std::int64_t x, std::int64_t y) const;  // clamped to the edge
};

float ssao_weighted_average(float d0, float d1, float d2, float d3);
// Edge weights (left, right, top, bottom) from the four neighbours'
// depths minus nothing: the raw depths and the centre.
Vec4 ssao_edge_weights(float centre, float left, float right, float top, float bottom);
std::uint32_t ssao_pack_edges(Vec4 edges);  // pack4x8unorm
Vec4 ssao_unpack_edges(std::uint32_t packed);
// fract(0.5 + index * (R2 constants)), index = Hilbert value (+ 288 * (frame mod 64) with jitter).
Vec2 ssao_noise(std::uint32_t hilbert_value, bool temporal_jitter, std::uint32_t frame_count);
// Horizon ranges (in half turns) narrower than this cover no sector: half a
// degree, above what the inputs carry as noise on a flat surface (10-bit
// normals are up to 0.08 degrees off, the depth rounding less).
inline constexpr float SSAO_HORIZON_TOLERANCE = 0.5f / 180.0f;
// Sets the sectors a sample's horizon range covers (insertBits of all ones),
// the range less SSAO_HORIZON_TOLERANCE.
std::uint32_t ssao_update_sectors(float min_horizon, float max_horizon, float sectors, std::uint32_t mask);
// The multi-bounce of "utils.wesl" is pbr_functions' ssao_multibounce.

// How stores into the float storage textures round: f32 kept, or f16
// rounded to nearest even or toward zero (devices differ; Mesa's CPU
// device rounds toward zero).
struct SsaoStorageRounding {
  bool half_float = true;
  bool toward_zero = false;
};
float ssao_store(float v, const SsaoStorageRounding& rounding);

struct SsaoView {
  Mat4 view_from_world, view_from_clip, clip_from_view;
  std::uint32_t width = 0, height = 0;  // viewport at origin 0
};
struct SsaoParams {
  std::uint32_t slices = 3, samples_per_slice_side = 3;
  float radius = 0.7285f, thickness = 0.25f;
  bool temporal_jitter = false;
  std::uint32_t frame_count = 0;
  SsaoStorageRounding storage;
  bool linear_depth_samples = true;
};

// The five mips of the depth chain from a depth image of the view's size.
std::vector<SsaoImage> ssao_preprocess_depth(const SsaoImage& depth, const SsaoStorageRounding& storage);
struct SsaoOcclusion {
  SsaoImage noisy;
  std::vector<std::uint32_t> depth_differences;
};
// `normals`: rgb of the normal texture per texel (w * h); `hilbert`: the 64 x 64 table.
SsaoOcclusion ssao_occlusion(const std::vector<SsaoImage>& depth_mips, const std::vector<Vec3>& normals,
                             const std::vector<std::uint16_t>& hilbert, const SsaoView& view, const SsaoParams& p);
SsaoImage ssao_spatial_denoise(const SsaoOcclusion& occlusion, const SsaoStorageRounding& storage);

}  // namespace kelvo::lit_renderer::reference
