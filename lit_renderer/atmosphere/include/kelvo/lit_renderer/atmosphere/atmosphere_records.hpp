#pragma once
// The atmosphere's per-view records as the atmosphere shaders read them,
// and the per-view components that carry them in the render world.
//
// Atmosphere (96 bytes): ground_albedo vec3 at 0, inner_radius at 12,
// outer_radius at 16, world_to_atmosphere mat4x4 at 32.
// AtmosphereSettings (80 bytes): three vec2<u32> lookup sizes at 0, 8, 16,
// aerial_view_lut_size vec3<u32> at 32, then the sample counts from 44, the
// aerial view's f32 maximum distance at 64, sky_max_samples at 68 and
// rendering_method at 72.
// AtmosphereTransforms (128 bytes): world_from_atmosphere and
// atmosphere_from_world, both mat4x4.
// AtmosphereBufferData (176 bytes): Atmosphere then AtmosphereSettings.

#include <cstdint>
#include <functional>

#include "fw/asset/asset_id.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/uniform_buffer.hpp"
#include "kelvo/render/texture/texture_cache.hpp"

namespace kelvo::lit_renderer {

// The render-world copy of a camera's atmosphere (made by the atmosphere's
// extraction): planet centre at the origin of atmosphere space.
struct ExtractedAtmosphere {
  fw::Mat4 world_to_atmosphere = fw::Mat4::IDENTITY;
  float inner_radius = 0.0f;
  float outer_radius = 0.0f;
  fw::Vec3 ground_albedo{};
  fw::UntypedAssetId medium;
};

// The uniform-ready atmosphere of a view.
struct GpuAtmosphere {
  fw::Vec3 ground_albedo{};
  float inner_radius = 0.0f;
  float outer_radius = 0.0f;
  fw::Mat4 world_to_atmosphere = fw::Mat4::IDENTITY;

  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
};

struct AtmosphereSettings;

// The GPU form of a view's atmosphere settings.
struct GpuAtmosphereSettings {
  fw::UVec2 transmittance_lut_size{256, 128};
  fw::UVec2 multiscattering_lut_size{32, 32};
  fw::UVec2 sky_view_lut_size{400, 200};
  fw::UVec3 aerial_view_lut_size{32, 32, 32};
  std::uint32_t transmittance_lut_samples = 40;
  std::uint32_t multiscattering_lut_dirs = 64;
  std::uint32_t multiscattering_lut_samples = 20;
  std::uint32_t sky_view_lut_samples = 16;
  std::uint32_t aerial_view_lut_samples = 10;
  float aerial_view_lut_max_distance = 3.2e4f;
  std::uint32_t sky_max_samples = 16;
  std::uint32_t rendering_method = 0;

  // Every field copied by name; the mode as its number. No clamping (the
  // extraction guards the result, atmosphere_settings.hpp).
  static GpuAtmosphereSettings from_settings(const AtmosphereSettings& settings);

  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
};

struct AtmosphereTransforms {
  fw::Mat4 world_from_atmosphere = fw::Mat4::IDENTITY;
  fw::Mat4 atmosphere_from_world = fw::Mat4::IDENTITY;

  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
};

struct AtmosphereBufferData {
  GpuAtmosphere atmosphere;
  GpuAtmosphereSettings settings;

  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
};

inline constexpr std::uint64_t ATMOSPHERE_SIZE = 96;
inline constexpr std::uint64_t ATMOSPHERE_SETTINGS_SIZE = 80;
inline constexpr std::uint64_t ATMOSPHERE_TRANSFORMS_SIZE = 128;
inline constexpr std::uint64_t ATMOSPHERE_BUFFER_DATA_SIZE = 176;

// The view's atmosphere-space basis from its world position p and the
// atmosphere's world_to_atmosphere W: up from the planet centre to the view
// ((0, 1, 0) when the view sits at the centre), forward the world's -z made
// orthogonal to up (-y when up is parallel to z), right = up x forward;
// world_from_atmosphere has columns right, up, forward and p, and
// atmosphere_from_world is its transpose (the shaders apply both to
// directions only, for which that is the inverse).
AtmosphereTransforms atmosphere_transforms(fw::Vec3 view_position, const fw::Mat4& world_to_atmosphere);

// Per-view components made by the preparation.
struct AtmosphereTransformsOffset {
  std::uint32_t index = 0;
};
struct AtmosphereBuffer {
  render::StorageBuffer<AtmosphereBufferData> buffer;
};
struct AtmosphereTextures {
  render::CachedTexture transmittance_lut;
  render::CachedTexture multiscattering_lut;
  render::CachedTexture sky_view_lut;
  render::CachedTexture aerial_view_lut;
};

// Render-world resource: every view's transforms in one dynamic uniform buffer.
struct AtmosphereTransformsBuffer {
  render::DynamicUniformBuffer<AtmosphereTransforms> buffer;
};

// The render-sky pipeline's specialisation key.
struct RenderSkyPipelineKey {
  std::uint32_t msaa_samples = 1;
  bool dual_source_blending = false;
  friend bool operator==(const RenderSkyPipelineKey&, const RenderSkyPipelineKey&) = default;
};
struct RenderSkyPipelineId {
  render::CachedRenderPipelineId id;
};

}  // namespace kelvo::lit_renderer

template <>
struct std::hash<kelvo::lit_renderer::RenderSkyPipelineKey> {
  std::size_t operator()(const kelvo::lit_renderer::RenderSkyPipelineKey& k) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{k.msaa_samples} << 1) | (k.dual_source_blending ? 1u : 0u));
  }
};
