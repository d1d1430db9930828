#pragma once
// Screen-space reflections, CPU side. A camera's ScreenSpaceReflections goes
// to its render-world entity as the 44-byte record the shaders read
// (ScreenSpaceReflectionsSettings); the records of all views share one
// dynamic uniform buffer, each view keeping its offset, which the mesh view
// bind group binds at 15 (and the view key then carries the reflections
// bit, so deferred lighting leaves the environment specular of the pass's
// roughness window to the pass).
//
// The edge members are the range swapped: the end of `edge_fadeout` goes to
// offset 16 (`edge_fadeout_fully_active`), its start to offset 20.
//
// For every view with the record, a depth prepass and a deferred prepass,
// one full-screen pass "ssr" in Core3d's main pass, after deferred lighting
// and before the main opaque pass, reads the lit colour, marches one GGX
// reflection ray per pixel through the prepass depth and writes the result
// as the view's new main texture (the post-process write). Views whose
// pipeline is not ready, or before the blue-noise image is prepared, keep
// the unreflected image for that frame.
//
// The depth lookups use hardware linear filtering of the 32-bit prepass
// depth only on a device with FLOAT32_FILTERABLE; without it the pipelines
// drop "USE_DEPTH_SAMPLERS" and the march loads texels and interpolates
// them itself (the same bilinear weights).
//
// Threads: render-world systems on the render thread; the view counts are
// atomics read by the main world's summary.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/lit_renderer/mesh/blue_noise.hpp"
#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"
#include "kelvo/lit_renderer/mesh/mesh_view_layout.hpp"
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/uniform_buffer.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/texture/gpu_image.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer::ssr {

inline constexpr std::uint64_t SSR_RECORD_SIZE = 44;
inline constexpr std::string_view SSR_SHADER_PATH = "volmar_pbr/ssr.wesl";
inline constexpr std::string_view SSR_RAYMARCH_SHADER_PATH = "volmar_pbr/ssr/raymarch.wesl";
inline constexpr std::string_view SSR_BIND_GROUP_LAYOUT_LABEL = "SSR bind group layout";
inline constexpr std::string_view SSR_BIND_GROUP_LABEL = "SSR bind group";
inline constexpr std::string_view SSR_PIPELINE_LABEL = "SSR pipeline";
inline constexpr std::string_view SSR_PASS_LABEL = "ssr";
inline constexpr std::string_view SSR_STBN_VIEW_LABEL = "ssr_stbn_view";

struct ScreenSpaceReflectionsUniform {
  float min_perceptual_roughness = 0;
  float min_perceptual_roughness_fully_active = 0;
  float max_perceptual_roughness_starts_to_fade = 0;
  float max_perceptual_roughness = 0;
  float edge_fadeout_fully_active = 0;
  float edge_fadeout_no_longer_active = 0;
  float thickness = 0;
  std::uint32_t linear_steps = 0;
  float linear_march_exponent = 0;
  std::uint32_t bisection_steps = 0;
  std::uint32_t use_secant = 0;

  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
  friend bool operator==(const ScreenSpaceReflectionsUniform&, const ScreenSpaceReflectionsUniform&) = default;
};

ScreenSpaceReflectionsUniform ssr_uniform(const ScreenSpaceReflections& settings);

// Render-world component: the byte offset of the view's record.
struct ViewScreenSpaceReflectionsUniformOffset {
  std::uint32_t offset = 0;
};

// Render-world resource, empty at creation.
struct SsrSettingsBuffer {
  render::DynamicUniformBuffer<ScreenSpaceReflectionsUniform> buffer;
};

// Extraction: every camera with ScreenSpaceReflections gets the record on
// its render-world entity.
void extract_ssr_settings(
    fw::Commands commands,
    fw::Extract<fw::Query<std::tuple<fw::Option<const fw::SubEntity&>, const ScreenSpaceReflections&>>> cameras);

// PrepareResources: one record per view with ExtractedView and the record.
void upload_ssr_settings(
    fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
    fw::ResMut<SsrSettingsBuffer> buffer,
    fw::Query<std::tuple<fw::Entity, const ScreenSpaceReflectionsUniform&>, fw::With<render::ExtractedView>> views);

// The reflection pipeline's definitions, in order, for the mesh-view
// layout flags of a view (environment map, atmosphere), whether binding
// arrays of textures are usable and whether the depth is sampled through
// the pass's samplers ("USE_DEPTH_SAMPLERS", FLOAT32_FILTERABLE devices).
std::vector<std::string> ssr_shader_definitions(std::uint32_t layout_flags, bool binding_arrays,
                                                bool depth_samplers = true);

// Render-world component: the view's specialised pipeline.
struct ScreenSpaceReflectionsPipelineId {
  render::CachedRenderPipelineId id{};
};

struct SsrPipelineKey {
  gpu_core::TextureFormat format = gpu_core::TextureFormat::Rgba8UnormSrgb;
  MeshViewLayoutKey mesh_view_layout_key;
  friend bool operator==(const SsrPipelineKey&, const SsrPipelineKey&) = default;
};
struct SsrPipelineKeyHash {
  std::size_t operator()(const SsrPipelineKey& k) const noexcept;
};

// Group 2: 0 the lit colour (filterable 2-D float), 1 its sampler, 2 and 3
// the depth samplers (filtering, non-filtering), 4 the blue noise (2-D
// array, unfilterable float); fragment stage only.
render::BindGroupLayoutDescriptor ssr_bind_group_layout();
gpu_api::SamplerDescriptor ssr_color_sampler();
gpu_api::SamplerDescriptor ssr_depth_linear_sampler();
gpu_api::SamplerDescriptor ssr_depth_nearest_sampler();

// Render-world resource, made once at render start-up.
struct SsrPipelineResources {
  using Key = SsrPipelineKey;

  render::BindGroupLayoutDescriptor bind_group_layout;
  std::shared_ptr<const MeshViewLayoutParams> mesh_view_layouts;
  render::Sampler color_sampler;
  render::Sampler depth_linear_sampler;
  render::Sampler depth_nearest_sampler;
  fw::Handle<render::Shader> fullscreen_shader;
  fw::Handle<render::Shader> fragment_shader;
  bool binding_arrays_usable = false;
  // FLOAT32_FILTERABLE: the 32-bit depth may go through the linear sampler.
  bool depth_samplers = true;

  // "SSR pipeline": groups mesh view, its binding arrays, the pass's own;
  // full-screen vertex stage; one unblended target of the key's format.
  render::RenderPipelineDescriptor specialize(const Key& key) const;
};

using SsrPipelines = render::SpecializedRenderPipelines<SsrPipelineResources, SsrPipelineKeyHash>;

// RenderStartup, after MeshPipelineSystems: nothing without a device or a
// mesh pipeline (no lit views can exist then).
void create_ssr_pipeline_resources(fw::World& render_world);

// Prepare: views with the record, a depth and a deferred prepass and a
// cached mesh key get their pipeline id; the others lose theirs.
void specialize_ssr_pipelines(
    fw::Commands commands, fw::Res<render::PipelineCache> pipeline_cache, fw::ResMut<SsrPipelines> pipelines,
    fw::Option<fw::Res<SsrPipelineResources>> resources, fw::Option<fw::Res<MeshViewKeyCache>> keys,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, fw::Has<ScreenSpaceReflectionsUniform>,
                         fw::Has<render_passes::DepthPrepass>, fw::Has<render_passes::DeferredPrepass>>>
        views);

// Records the pass over prepared bindings: source and destination are the
// view's post-process pair, the noise view "ssr_stbn_view" of the blue-noise
// texture.
struct SsrPassInputs {
  const render::RenderPipeline& pipeline;
  const render::BindGroupLayout& layout;
  const SsrPipelineResources& resources;
  const MeshViewBindGroup& mesh_view;
  const render::Texture& noise;
  gpu_core::TextureFormat noise_format;
};
void record_ssr_pass(render::RenderContext& context, const SsrPassInputs& inputs, const render::ViewTarget& target);

using SsrPassView = render::ViewQuery<
    std::tuple<const render::ViewTarget&, const MeshViewBindGroup&, const ScreenSpaceReflectionsPipelineId&>>;
// Core3d, MainPass, after deferred lighting and before the main opaque pass.
void run_ssr_pass(SsrPassView view, fw::Res<render::PipelineCache> pipeline_cache,
                  fw::Option<fw::Res<SsrPipelineResources>> resources, fw::Option<fw::Res<BlueNoiseTexture>> noise,
                  fw::Option<fw::Res<render::RenderAssets<render::GpuImage>>> images, render::RenderContext context);

// The views that got a reflections pipeline in the last frame, shared by
// both worlds for the run's summary line.
struct SsrViewCounts {
  std::shared_ptr<std::atomic<std::uint64_t>> views = std::make_shared<std::atomic<std::uint64_t>>(0);
};
// "N views".
std::string ssr_summary(const SsrViewCounts& counts);

// Main-world resource: keeps "ssr/raymarch.wesl" loaded; the reflection
// shader and the contact shadows over a depth prepass import it.
struct SsrRaymarchShader {
  fw::Handle<render::Shader> handle;
};

class ScreenSpaceReflectionsPlugin : public fw::Plugin {
public:
  // The render-world components made from a camera's settings, removed
  // together when the camera loses them.
  using SyncedComponents = std::tuple<ScreenSpaceReflectionsUniform, ViewScreenSpaceReflectionsUniformOffset,
                                      ScreenSpaceReflectionsPipelineId>;

  void build(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::ssr::ScreenSpaceReflectionsPlugin"; }
};

}  // namespace kelvo::lit_renderer::ssr
