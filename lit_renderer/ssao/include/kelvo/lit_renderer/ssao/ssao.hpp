#pragma once
// Screen-space ambient occlusion: for every 3-D camera with
// ScreenSpaceAmbientOcclusion (and depth and normal prepasses) the render
// world computes, once per frame and view, a single-channel visibility
// texture "ssao_texture" (1 open, small values occluded) from the prepass
// depth and normals, in three compute passes between the prepass and the
// main pass: a five-level depth chain, the occlusion estimate, an
// edge-preserving denoise. The lit shading reads the texture through the
// mesh view bindings (binding 17) under "SCREEN_SPACE_AMBIENT_OCCLUSION".
//
// The plugin refuses, with one warning, a device with fewer than five
// storage textures per shader stage; such cameras get no occlusion.
//
// Storage is R16Float where the adapter allows it as a storage texture,
// else R32Float. 32-bit float textures are filterable only with the
// device's FLOAT32_FILTERABLE feature; without it the depth chain is
// declared unfilterable and sampled nearest ("NEAREST_DEPTH_SAMPLES").
//
// Custom quality levels are clamped to 1 <= slices and 1 <= samples per
// side <= 16 (the sectors of a slice are bits of one 32-bit mask), with one
// warning per process.
//
// Threads: render-world systems on the render thread; the shared resource
// is read-only after it is made.

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/camera_settings.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"
#include "kelvo/render_passes/prepass/prepass_textures.hpp"

namespace kelvo::lit_renderer::ssao {

inline constexpr std::string_view SSAO_UTILS_SHADER_PATH = "volmar_pbr/ssao/utils.wesl";
inline constexpr std::string_view SSAO_PREPROCESS_DEPTH_SHADER_PATH = "volmar_pbr/ssao/preprocess_depth.wesl";
inline constexpr std::string_view SSAO_SHADER_PATH = "volmar_pbr/ssao/ssao.wesl";
inline constexpr std::string_view SSAO_SPATIAL_DENOISE_SHADER_PATH = "volmar_pbr/ssao/spatial_denoise.wesl";

inline constexpr std::string_view SSAO_STORAGE_TEXTURES_WARNING =
    "ScreenSpaceAmbientOcclusionPlugin not loaded. GPU lacks support: Limits::max_storage_textures_per_shader_stage "
    "is less than 5.";
inline constexpr std::string_view SSAO_MSAA_ERROR =
    "SSAO is being used which requires Msaa::Off, but Msaa is currently set to Msaa::";
inline constexpr std::string_view SSAO_NOT_SYNCED = "SSAO entity wasn't synced.";
inline constexpr std::string_view SSAO_CUSTOM_CLAMPED_WARNING =
    "SSAO custom quality level clamped to 1..=16 samples per slice side and at least 1 slice";
inline constexpr std::uint32_t SSAO_MIN_STORAGE_TEXTURES = 5;
inline constexpr std::uint32_t SSAO_MAX_SAMPLES_PER_SLICE_SIDE = 16;
inline constexpr std::uint32_t SSAO_NOISE_SIZE = 64;
inline constexpr std::uint32_t SSAO_DEPTH_MIPS = 5;
inline constexpr std::uint64_t SSAO_SETTINGS_SIZE = 8;
inline constexpr std::uint64_t SSAO_GLOBALS_SIZE = 12;

// The four shader sources, under "volmar_pbr/ssao/".
std::span<const render::EmbeddedShader> ssao_shader_library();

// ---------------------------------------------------------------- tables

// The index of (a, b) along the 64 x 64 Hilbert curve; a, b in 0..=63.
std::uint16_t hilbert_index(std::uint16_t a, std::uint16_t b);
// 64 rows of 64: row r, column c holds hilbert_index(r, c).
std::vector<std::uint16_t> build_hilbert_index_lut();

struct SsaoCounts {
  std::uint32_t slices = 0;
  std::uint32_t samples_per_slice_side = 0;
  friend bool operator==(const SsaoCounts&, const SsaoCounts&) = default;
};
// Slices and samples per slice side of a level; Custom counts clamped to
// what the pass supports (one warning per process when a clamp applies).
SsaoCounts ssao_counts(const ScreenSpaceAmbientOcclusionQualityLevel& level);

// Workgroups of the three passes for a viewport of w x h pixels.
struct SsaoDispatches {
  fw::UVec2 preprocess_depth;
  fw::UVec2 ssao;
  fw::UVec2 spatial_denoise;
};
SsaoDispatches ssao_dispatches(fw::UVec2 viewport);

// ---------------------------------------------------------------- shared resources

// How the float textures are stored and read.
struct SsaoStorage {
  gpu_core::TextureFormat format = gpu_core::TextureFormat::R16Float;
  // The depth chain may be sampled linearly (always for R16Float; for
  // R32Float only with FLOAT32_FILTERABLE on the device).
  bool filterable = true;
  friend bool operator==(const SsaoStorage&, const SsaoStorage&) = default;
};
SsaoStorage ssao_storage(const gpu_api::Adapter& adapter, const gpu_api::Device& device);
// "USE_R16FLOAT" for R16Float storage; "NEAREST_DEPTH_SAMPLES" for an
// unfilterable depth chain.
render::ShaderDefs ssao_storage_defs(const SsaoStorage& storage);

render::BindGroupLayoutDescriptor ssao_common_layout();
render::BindGroupLayoutDescriptor ssao_preprocess_depth_layout();
render::BindGroupLayoutDescriptor ssao_occlusion_layout(const SsaoStorage& storage);
render::BindGroupLayoutDescriptor ssao_spatial_denoise_layout();
gpu_api::SamplerDescriptor ssao_point_clamp_sampler();
gpu_api::SamplerDescriptor ssao_linear_clamp_sampler();

struct SsaoSpecializationKey {
  ScreenSpaceAmbientOcclusionQualityLevel quality_level;
  bool temporal_jitter = false;
  friend bool operator==(const SsaoSpecializationKey&, const SsaoSpecializationKey&) = default;
};
struct SsaoSpecializationKeyHash {
  std::size_t operator()(const SsaoSpecializationKey& k) const noexcept;
};

// The occlusion program's definitions, in order: SLICE_COUNT,
// SAMPLES_PER_SLICE_SIDE (signed), TEMPORAL_JITTER, then the storage's.
render::ShaderDefs ssao_definitions(const SsaoSpecializationKey& key, const SsaoStorage& storage);

struct SsaoSharedResources {
  using Key = SsaoSpecializationKey;

  render::TextureView hilbert_index_lut;  // owns "ssao_hilbert_index_lut"
  render::Sampler point_clamp_sampler;
  render::Sampler linear_clamp_sampler;
  render::BindGroupLayoutDescriptor common_layout;
  render::BindGroupLayoutDescriptor preprocess_depth_layout;
  render::BindGroupLayoutDescriptor ssao_layout;
  render::BindGroupLayoutDescriptor spatial_denoise_layout;
  render::CachedComputePipelineId preprocess_depth_pipeline{};
  render::CachedComputePipelineId spatial_denoise_pipeline{};
  fw::Handle<render::Shader> ssao_shader;
  SsaoStorage storage;

  render::ComputePipelineDescriptor specialize(const Key& key) const;

  // From the device, queue, adapter and pipeline cache; the three shaders
  // by handle (the plugin loads them from the embedded store).
  static SsaoSharedResources create(const render::RenderDevice& device, const render::RenderQueue& queue,
                                    const gpu_api::Adapter& adapter, const render::PipelineCache& cache,
                                    fw::Handle<render::Shader> preprocess_depth, fw::Handle<render::Shader> ssao,
                                    fw::Handle<render::Shader> spatial_denoise,
                                    std::optional<SsaoStorage> storage = std::nullopt);  // default: the adapter's
  // Loads the shaders through the world's asset server.
  static SsaoSharedResources from_render_world(fw::World& render_world);
};

using SsaoPipelines = render::SpecializedComputePipelines<SsaoSharedResources, SsaoSpecializationKeyHash>;

// ---------------------------------------------------------------- per view

struct SsaoPipelineId {
  render::CachedComputePipelineId id{};
};

struct ScreenSpaceAmbientOcclusionResources {
  render::Buffer settings_buffer;
  render::CachedTexture preprocessed_depth_texture;
  render::CachedTexture noisy_texture;
  render::CachedTexture ambient_occlusion_texture;  // "ssao_texture"
  render::CachedTexture depth_differences_texture;
};

struct SsaoBindGroups {
  render::BindGroup common;
  render::BindGroup preprocess_depth;
  render::BindGroup ssao;
  render::BindGroup spatial_denoise;
};

// The texture descriptors of a view of the given size.
gpu_api::TextureDescriptor ssao_texture_descriptor(std::string_view label, fw::UVec2 size, std::uint32_t mips,
                                                   gpu_core::TextureFormat format);
// radius, constant_object_thickness, little-endian f32.
std::array<std::byte, SSAO_SETTINGS_SIZE> ssao_settings_bytes(const ScreenSpaceAmbientOcclusion& settings);

// The four cached textures and the settings buffer of a view.
ScreenSpaceAmbientOcclusionResources create_ssao_view_resources(const render::RenderDevice& device,
                                                                render::TextureCache& cache, const SsaoStorage& storage,
                                                                fw::UVec2 size,
                                                                const ScreenSpaceAmbientOcclusion& settings);
// The four bind groups over a view's resources, its single-sampled prepass
// depth and normal views, the view-uniform buffer (bound one record long)
// and the globals buffer.
SsaoBindGroups create_ssao_bind_groups(const render::RenderDevice& device, const render::PipelineCache& cache,
                                       const SsaoSharedResources& shared,
                                       const ScreenSpaceAmbientOcclusionResources& resources,
                                       const render::TextureView& depth, const render::TextureView& normals,
                                       const render::Buffer& view_uniforms, const render::Buffer& globals);

// ---------------------------------------------------------------- systems

// One camera's extraction decision.
enum class SsaoExtraction : std::uint8_t { Insert, Remove };
// Msaa other than Off logs the error and takes the render-world copy away:
// the passes bind single-sampled depth and cannot read a multisampled one.
SsaoExtraction ssao_extraction(bool camera_active, render::Msaa msaa);

void extract_ssao_cameras(
    fw::Commands commands,
    fw::Extract<fw::Query<std::tuple<fw::Option<const fw::SubEntity&>, const fw::Camera&,
                                     const ScreenSpaceAmbientOcclusion&, fw::Option<const render::Msaa&>>,
                          fw::With<fw::Camera3d>, fw::With<render_passes::DepthPrepass>,
                          fw::With<render_passes::NormalPrepass>>>
        cameras);

void specialize_ssao_pipelines(
    fw::Commands commands, fw::Res<render::PipelineCache> pipeline_cache, fw::ResMut<SsaoPipelines> pipelines,
    fw::Res<SsaoSharedResources> shared,
    fw::Query<std::tuple<fw::Entity, const ScreenSpaceAmbientOcclusion&, fw::Has<render::TemporalJitter>>> views);

struct SsaoViewCounts;
void prepare_ssao_view_textures(
    fw::Commands commands, fw::Res<render::RenderDevice> device, fw::ResMut<render::TextureCache> texture_cache,
    fw::Res<SsaoSharedResources> shared,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedCamera&, const ScreenSpaceAmbientOcclusion&>> views,
    fw::Option<fw::Res<SsaoViewCounts>> counts);

void prepare_ssao_view_bind_groups(
    fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<render::PipelineCache> pipeline_cache,
    fw::Res<SsaoSharedResources> shared, fw::Option<fw::Res<render::ViewUniforms>> view_uniforms,
    fw::Option<fw::Res<render::GlobalsBuffer>> globals,
    fw::Query<std::tuple<fw::Entity, const ScreenSpaceAmbientOcclusionResources&,
                         const render_passes::ViewPrepassTextures&>>
        views);

using SsaoPassView =
    render::ViewQuery<std::tuple<const render::ExtractedCamera&, const SsaoPipelineId&, const SsaoBindGroups&,
                                 const render::ViewUniformOffset&>>;
// Core3d, after Prepass and before MainPass.
void run_ssao_pass(SsaoPassView view, fw::Res<render::PipelineCache> pipeline_cache,
                   fw::Res<SsaoSharedResources> shared, render::RenderContext context);

// Records the three passes (labels "ssao_preprocess_depth", "ssao",
// "ssao_spatial_denoise") inside the "ssao" debug group.
void record_ssao_passes(gpu_api::CommandEncoder& encoder, const render::ComputePipeline& preprocess_depth,
                        const render::ComputePipeline& ssao, const render::ComputePipeline& spatial_denoise,
                        const SsaoBindGroups& groups, std::uint32_t view_uniform_offset, fw::UVec2 viewport);

// The views given occlusion textures in the last frame and the quality level
// of the last of them, shared by both worlds for the run's summary line.
struct SsaoViewCounts {
  struct State {
    std::atomic<std::uint64_t> views{0};
    std::atomic<std::uint8_t> quality{static_cast<std::uint8_t>(ScreenSpaceAmbientOcclusionQualityLevel::Kind::High)};
  };
  std::shared_ptr<State> state = std::make_shared<State>();
};
// "V views (quality Q)".
std::string ssao_summary(const SsaoViewCounts& counts);

// Main-world resource: keeps "utils.wesl" loaded for the lit shaders' import.
struct SsaoUtilsShader {
  fw::Handle<render::Shader> handle;
};

class ScreenSpaceAmbientOcclusionPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  void finish(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::ssao::ScreenSpaceAmbientOcclusionPlugin"; }
};

// The plugin's check of the device limit: false (and the warning, once per
// process) below five storage textures per stage.
bool ssao_supported(std::uint32_t max_storage_textures_per_shader_stage);

}  // namespace kelvo::lit_renderer::ssao
