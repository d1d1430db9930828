#pragma once
// C++ f32 ports of the shadow filters ("render/shadow_sampling.wesl"): the
// tap patterns and weights of the Gaussian and spiral filters over a
// hardware comparison tap the caller supplies, plus a percentage-closer
// model of that tap on a depth 2D array and a depth cube array (bilinear
// weights of the four texel comparisons, clamp to edge).
//
// A device computes the bilinear weights of a comparison at reduced
// precision (Vulkan asks for at least 4 bits of sub-texel position; Mesa's
// CPU device uses 8), so the model matches a device within about 2^-8 per
// tap at a depth edge and exactly where all four texels agree.

#include <cstdint>
#include <functional>
#include <vector>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Vec2;
using render::shader_reference::Vec3;

inline constexpr float SPOT_SHADOW_TEXEL_SIZE = 0.0134277345f;
inline constexpr float POINT_SHADOW_SCALE = 0.003f;
inline constexpr float POINT_SHADOW_TEMPORAL_OFFSET_SCALE = 0.5f;
inline constexpr Vec2 D3D_SAMPLE_POINT_POSITIONS[8] = {{0.125f, -0.375f}, {-0.125f, 0.375f}, {0.625f, 0.125f},
                                                       {-0.375f, -0.625f}, {-0.625f, 0.625f}, {-0.875f, -0.125f},
                                                       {0.375f, 0.875f}, {0.875f, -0.875f}};
inline constexpr float D3D_SAMPLE_POINT_COEFFS[8] = {0.157112f, 0.157112f, 0.138651f, 0.130251f,
                                                     0.114946f, 0.114946f, 0.107982f, 0.079001f};

enum class ShadowFilterMethod : std::uint8_t { None, Hardware2x2, Gaussian, Temporal };

// One comparison tap at level 0: the lit fraction.
using CompareTap2d = std::function<float(Vec2 uv, float depth, std::int32_t layer)>;
using CompareTapCube = std::function<float(Vec3 direction, float depth, std::uint32_t layer)>;

// The 2D filters also read the map's size and the frame counter.
struct ShadowMap2d {
  Vec2 size;
  std::uint32_t frame_count = 0;
  CompareTap2d tap;
};
struct ShadowMapCube {
  std::uint32_t frame_count = 0;
  CompareTapCube tap;
};

// Columns (cos, -sin) and (sin, cos) of 2 pi times the pixel's noise.
struct Rotation2 {
  Vec2 c0, c1;
};
Rotation2 random_rotation_matrix(Vec2 scale, bool temporal, std::uint32_t frame_count);
float map(float min1, float max1, float min2, float max2, float value);
Vec2 calculate_uv_offset_scale_jimenez_fourteen(Vec2 size, float texel_size, float blur_size);

float sample_shadow_map_castano_thirteen(const ShadowMap2d& map, Vec2 light_local, float depth, std::int32_t layer);
float sample_shadow_map_jimenez_fourteen(const ShadowMap2d& map, Vec2 light_local, float depth, std::int32_t layer,
                                         Vec2 frag_coord_xy, float texel_size, float blur_size, bool temporal);
float sample_shadow_map(ShadowFilterMethod method, const ShadowMap2d& map, Vec2 light_local, float depth,
                        std::int32_t layer, Vec2 frag_coord_xy, float texel_size);
float sample_shadow_map_pcss(ShadowFilterMethod method, const ShadowMap2d& map, Vec2 light_local, float depth,
                             std::int32_t layer, Vec2 frag_coord_xy, float texel_size);

float sample_shadow_cubemap_gaussian(const ShadowMapCube& map, Vec3 light_local, float depth, float scale,
                                     float distance_to_light, std::uint32_t light_id);
float sample_shadow_cubemap_jittered(const ShadowMapCube& map, Vec3 light_local, float depth, Vec2 frag_coord_xy,
                                     float scale, float distance_to_light, std::uint32_t light_id, bool temporal);
float sample_shadow_cubemap(ShadowFilterMethod method, const ShadowMapCube& map, Vec3 light_local,
                            float distance_to_light, float depth, std::uint32_t light_id, Vec2 frag_coord_xy);
float sample_shadow_cubemap_pcss(ShadowFilterMethod method, const ShadowMapCube& map, Vec3 light_local,
                                 float distance_to_light, float depth, std::uint32_t light_id, Vec2 frag_coord_xy);

// Comparison functions a shadow sampler may use: the tap is lit (1) where
// `depth OP stored` holds.
enum class DepthCompare : std::uint8_t { Less, LessEqual, Greater, GreaterEqual };

// Square depth layers, row-major, row 0 at v = 0. A cube array holds six
// faces per cube in the order +X, -X, +Y, -Y, +Z, -Z.
struct DepthLayers {
  std::uint32_t size = 0;
  std::uint32_t layers = 0;
  std::vector<float> depths;
  float at(std::uint32_t layer, std::uint32_t x, std::uint32_t y) const {
    return depths[(std::size_t(layer) * size + y) * size + x];
  }
};

float compare_bilinear(const DepthLayers& map, DepthCompare compare, Vec2 uv, float depth, std::uint32_t layer);
// Faces are picked by the major axis (Vulkan's cube convention); taps are
// clamped to the face, so directions must stay a texel away from its edges.
float compare_bilinear_cube(const DepthLayers& faces, DepthCompare compare, Vec3 direction, float depth,
                            std::uint32_t cube);

}  // namespace kelvo::lit_renderer::reference
