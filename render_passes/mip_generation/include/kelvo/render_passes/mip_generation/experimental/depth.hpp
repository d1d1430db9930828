#pragma once
// The per-view hierarchical depth pyramid that two-phase GPU occlusion
// culling reads: an R32Float texture whose level 0 is the largest power of
// two not above the viewport on each side and whose every texel holds the
// minimum depth beneath it.
//
// On a device whose GPU preprocessing reaches culling,
// create_downsample_depth_pipelines makes the four pipelines (first and
// second phase, single- and multisampled), two layouts and the sampler
// once; otherwise it logs "Downsample depth is not supported on this
// platform." at debug level once and nothing of the pyramid runs. Every
// frame, views with OcclusionCulling and indirect drawing get a
// ViewDepthPyramid and its bind group; early_downsample_depth (between the
// early and the late prepass) and late_downsample_depth (PostProcess) fill
// it in one compute pass of one or two dispatches.
//
// Limits, mended here: a view whose viewport has a side of 0 gets no
// pyramid. The two dispatches cover a virtual source of at most 4096 per
// side (12 levels), so a view whose depth source is 4096 or more on a side
// loses OcclusionCulling in PrepareViews (one warning per view) and is
// frustum-culled by every consumer instead of culled against a partly
// written pyramid.
//
// Shadow views that take part in occlusion culling (OcclusionCullingSubview)
// get a pyramid and a bind group from the same systems, read from the depth
// layer they render into and always through the single-sampled layout and
// pipelines. A camera's passes reduce them after its own view, in the order
// of its OcclusionCullingSubviewEntities: the early pass once their early
// shadow maps are drawn, the late pass once the late ones are. Without that
// the pyramid GPU preprocessing binds for a shadow view would hold nothing.
// The camera need not cull by occlusion itself: a camera without a pyramid
// of its own still reduces the shadow views it lists.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/core/occlusion_culling_subview.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"

namespace kelvo::render_passes {

// Single-level views a pyramid holds: the storage slots 1 to 12 of the
// bind group, and the levels the shader can write.
inline constexpr std::uint32_t DEPTH_PYRAMID_MIP_COUNT = 12;
// A depth source side from which the two dispatches no longer cover the
// pyramid.
inline constexpr std::uint32_t MAX_DEPTH_PYRAMID_SOURCE_SIDE = 4095;
// GpuPreprocessingSupport's mode with culling.
inline constexpr std::uint8_t GPU_PREPROCESSING_WITH_CULLING = 2;

// Per-frame counts of the pyramid work, for the game's summary line: whether the
// device was asked (decided) and supports it, and this frame's pyramids,
// their levels and the dispatches of both passes.
struct DepthPyramidCounts {
  bool supported = false;
  bool decided = false;
  std::uint32_t views = 0;
  std::uint32_t levels = 0;
  std::uint32_t dispatches = 0;
};

struct DownsampleDepthPipelineKey {
  static constexpr std::uint8_t MULTISAMPLE = 1;
  static constexpr std::uint8_t SECOND_PHASE = 2;
  std::uint8_t bits = 0;
  friend bool operator==(DownsampleDepthPipelineKey, DownsampleDepthPipelineKey) = default;
};

struct DownsampleDepthPipelineKeyHash {
  std::size_t operator()(DownsampleDepthPipelineKey k) const noexcept { return k.bits; }
};

struct DownsampleDepthPipeline {
  using Key = DownsampleDepthPipelineKey;
  std::optional<render::CachedComputePipelineId> pipeline_id;
  render::BindGroupLayoutDescriptor bind_group_layout;
  fw::Handle<render::Shader> shader;

  // "downsample depth[ multisample] {first|second} phase pipeline".
  render::ComputePipelineDescriptor specialize(const Key& key) const;
};

using DownsampleDepthPipelineCache = render::SpecializedComputePipelines<DownsampleDepthPipeline, DownsampleDepthPipelineKeyHash>;

struct DownsampleDepthPipelines {
  DownsampleDepthPipeline first_phase;
  DownsampleDepthPipeline second_phase;
  DownsampleDepthPipeline first_phase_multisample;
  DownsampleDepthPipeline second_phase_multisample;
  render::Sampler sampler;
};

// 14 entries: the depth source, levels 1 to 12 (6 read-write), a
// non-filtering sampler.
render::BindGroupLayoutDescriptor create_downsample_depth_bind_group_layout(bool multisampled);
gpu_api::SamplerDescriptor depth_pyramid_sampler_descriptor();

// Render, Prepare: the body runs on the first call only.
void create_downsample_depth_pipelines(fw::World& render_world, fw::Local<bool> has_run);

struct ViewDepthPyramid {
  // DEPTH_PYRAMID_MIP_COUNT views: level i alone below mip_count, the
  // dummy from there on.
  std::vector<render::TextureView> mip_views;
  render::TextureView all_mips_view;
  std::uint32_t mip_count = 0;

  // The pyramid of a viewport of `size` (both sides above 0).
  static ViewDepthPyramid create(const render::RenderDevice& device, render::TextureCache& cache,
                                 const render::TextureView& dummy, fw::UVec2 size, const std::string& texture_label,
                                 const std::string& view_label);
  // Records one compute pass: the first phase over the virtual source and,
  // from 7 levels on, the second.
  void downsample_depth(const std::string& label, render::RenderContext& context, fw::UVec2 source_size,
                        const render::BindGroup& bind_group, const render::ComputePipeline& first,
                        const render::ComputePipeline& second) const;
};

// The pyramid of a viewport: each side rounded down to a power of two, and
// its level count (0 for an empty side).
fw::UVec2 depth_pyramid_size(fw::UVec2 viewport) noexcept;
std::uint32_t depth_pyramid_mip_count(fw::UVec2 pyramid_size) noexcept;
// Workgroups of the first phase for a depth source.
fw::UVec2 depth_pyramid_first_phase_workgroups(fw::UVec2 source_size) noexcept;

gpu_api::TextureDescriptor depth_pyramid_texture_descriptor(fw::UVec2 pyramid_size, const std::string& label);

struct DepthPyramidDummyTexture {
  render::TextureView view;
};
render::TextureView create_depth_pyramid_dummy_texture(const render::RenderDevice& device, const std::string& texture_label,
                                                       const std::string& view_label);

struct ViewDownsampleDepthBindGroup {
  render::BindGroup bind_group;
};

// RenderStartup.
void init_depth_pyramid_dummy_texture(fw::World& render_world);

// Render, PrepareViews: views whose depth source reaches 4096 on a side
// lose OcclusionCulling, with a warning.
void drop_occlusion_culling_beyond_depth_pyramid(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, fw::Option<const render::ExtractedCamera&>>,
              fw::With<render::OcclusionCulling>>
        views,
    fw::Local<std::unordered_set<fw::Entity>> warned);

// Render, PrepareResources, after prepare_3d_view_depth_textures, while
// DownsampleDepthPipelines exists.
void prepare_view_depth_pyramids(
    fw::Commands commands, fw::Res<render::RenderDevice> device, fw::ResMut<render::TextureCache> cache,
    fw::Res<DepthPyramidDummyTexture> dummy, fw::ResMut<DepthPyramidCounts> counts,
    fw::Query<fw::Entity, fw::With<ViewDepthPyramid>, fw::Without<render::OcclusionCulling>> stale,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedView&>, fw::With<render::OcclusionCulling>,
              fw::Without<render::NoIndirectDrawing>>
        views);
// A view's source is its depth texture (multisampled or not); a shadow
// view's is its OcclusionCullingSubview's layer view, single-sampled.
void prepare_downsample_depth_bind_groups(
    fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<DownsampleDepthPipelines> pipelines,
    fw::Res<render::PipelineCache> cache,
    fw::Query<std::tuple<fw::Entity, const ViewDepthPyramid&, fw::Option<const render::ViewDepthStencilTexture&>,
                         fw::Option<const render::OcclusionCullingSubview&>>,
              fw::Or<fw::With<render::ViewDepthStencilTexture>, fw::With<render::OcclusionCullingSubview>>>
        views);

// A view with its own pyramid, or one that lists occlusion-culled shadow
// views (a sun can cull its cascades by occlusion under a camera that does
// not), or both.
using DownsampleDepthView = render::ViewQuery<
    std::tuple<fw::Option<const ViewDepthPyramid&>, fw::Option<const ViewDownsampleDepthBindGroup&>,
               fw::Option<const render::ViewDepthStencilTexture&>,
               fw::Option<const render::OcclusionCullingSubviewEntities&>>,
    fw::Or<fw::With<ViewDepthPyramid>, fw::With<render::OcclusionCullingSubviewEntities>>>;
using DownsampleDepthShadowViews = fw::Query<
    std::tuple<const ViewDepthPyramid&, const ViewDownsampleDepthBindGroup&, const render::OcclusionCullingSubview&>>;

// Per-view systems of Core3d: the current view's pyramid (when it has one,
// its bind group and a depth texture), then those of the shadow views it
// lists that have a pyramid, a bind group and a subview.
void early_downsample_depth(DownsampleDepthView view, DownsampleDepthShadowViews shadow_views,
                            fw::Option<fw::Res<DownsampleDepthPipelines>> pipelines, fw::Res<render::PipelineCache> cache,
                            render::RenderContext context);
void late_downsample_depth(DownsampleDepthView view, DownsampleDepthShadowViews shadow_views,
                           fw::Option<fw::Res<DownsampleDepthPipelines>> pipelines, fw::Res<render::PipelineCache> cache,
                           render::RenderContext context);

// The mip-generation plugin's depth systems: the dummy at RenderStartup,
// the pipelines in Prepare, the culling limit in PrepareViews, the pyramids
// and bind groups in PrepareResources, the two passes in Core3d.
void add_depth_pyramid_systems(fw::SubApp& render_app);

}  // namespace kelvo::render_passes
