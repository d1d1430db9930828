/*
 * Turns the depth of occlusion-culled views into pyramids through a chain of resources and
 * components. create_downsample_depth_pipelines decides once whether DownsampleDepthPipelines
 * exists, and that resource gates the preparation systems as well as both passes. During
 * preparation, a view within the size limit gets a ViewDepthPyramid, then a
 * ViewDownsampleDepthBindGroup that ties its depth source to the pyramid's levels. The early and
 * late passes share run_downsample_depth, which picks compiled pipelines and records the
 * dispatches for the camera's own pyramid and then for its listed shadow views. The choice between
 * single-sampled and multisampled is made separately when binding and when recording, and the two
 * must agree.
 */
#include "kelvo/render_passes/mip_generation/experimental/depth.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <unordered_set>
#include <utility>

#include "fw/core/log.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render_passes/core_3d/core_3d_plugin.hpp"
#include "kelvo/render_passes/core_3d/prepass.hpp"
#include "kelvo/render_passes/deferred/deferred_prepass.hpp"
#include "kelvo/render_passes/mip_generation/mip_generation.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::render_passes {

namespace {

using Kind = gpu_core::BindingKind;
constexpr std::uint32_t COMPUTE = render::shader_stage::COMPUTE;
// Virtual source texels per side that one first-phase workgroup stands for. Level 0 is half the
// virtual source, so a 64-texel tile shrinks to 32, 16, 8, 4, 2 and 1: six levels. A pyramid of
// seven levels therefore spans more than one workgroup, which is why the second phase starts
// there.
constexpr std::uint32_t DEPTH_TILE = 64;
// From this many levels on the second phase runs.
constexpr std::uint32_t SECOND_PHASE_FROM_LEVELS = 7;
constexpr std::uint32_t READ_WRITE_SLOT = 6;
const std::string PREFIX = "volmar_core_pipeline::mip_generation::experimental::depth::";

// The smallest power of two strictly above `side`, found from its bit width, so an exact power of
// two doubles as well: 1080 has 11 bits and gives 2048, 1024 also gives 2048, and 4095 gives 4096.
// This keeps the virtual source exactly twice the side that depth_pyramid_size picks for the same
// input. A side of 0 yields 1.
std::uint32_t virtual_side(std::uint32_t side) noexcept {
  return side == 0 ? 1u : 1u << (32 - std::countl_zero(side));
}

// The source a depth bind group reads: the depth-only view of a depth or a
// depth-and-stencil texture, none for a stencil-only one.
const render::TextureView* depth_source_view(const render::ViewDepthStencilTexture& depth) {
  // The position of the depth-only view depends on the kind: first for a depth texture, second for
  // a combined one. The size checks keep an incomplete list from being indexed out of range. On
  // null, prepare_downsample_depth_bind_groups makes no bind group for the view.
  const render::DepthStencilViews& views = depth.attachment.views;
  switch (views.kind) {
    case render::DepthStencilKind::Depth: return views.views.empty() ? nullptr : &views.views[0];
    case render::DepthStencilKind::DepthStencil: return views.views.size() > 1 ? &views.views[1] : nullptr;
    case render::DepthStencilKind::Stencil: return nullptr;
  }
  return nullptr;
}

// An id alone is not enough: the cache can still return null for it, so the lookup is part of the
// test.
bool ready(const render::PipelineCache& cache, const DownsampleDepthPipeline& p) {
  return p.pipeline_id && cache.get_compute_pipeline(*p.pipeline_id);
}

// Both pipelines of a pair compiled, or nothing is dispatched for the view.
std::optional<std::pair<const render::ComputePipeline*, const render::ComputePipeline*>> ready_pair(
    const render::PipelineCache& cache, const DownsampleDepthPipeline& first, const DownsampleDepthPipeline& second) {
  // Both ids are checked before they are dereferenced below. The second pipeline is required even
  // for a pyramid that needs only the first phase, so one pending pipeline holds back the whole
  // pair.
  if (!ready(cache, first) || !ready(cache, second)) return std::nullopt;
  return std::pair{cache.get_compute_pipeline(*first.pipeline_id), cache.get_compute_pipeline(*second.pipeline_id)};
}

// Records the work of one camera view for either pass. `span` asks for a timing span, whose name
// is fixed to the early pass whatever `label` says, so only early_downsample_depth passes true.
// The span also encloses the shadow views. Between its begin and its end there must be no early
// return, or the recorder is left with an open span.
void run_downsample_depth(const std::string& label, DownsampleDepthView& view, DownsampleDepthShadowViews& shadow_views,
                          const fw::Option<fw::Res<DownsampleDepthPipelines>>& pipelines, const render::PipelineCache& cache,
                          render::RenderContext& context, bool span) {
  if (!pipelines) return;
  // Each of the four is optional, because the query also matches a camera that only lists shadow
  // views.
  const auto& [pyramid, bind_group, depth, subviews] = view.data();
  const DownsampleDepthPipelines& p = **pipelines;
  const render::DiagnosticsRecorder* recorder = span ? context.diagnostic_recorder() : nullptr;
  if (recorder) recorder->begin_time_span(context.command_encoder(), "mip_generation::early_downsample_depth");
  if (pyramid && bind_group && depth) {
    // The same test as in prepare_downsample_depth_bind_groups. The bind group was built against
    // the layout this test selected, so a different threshold here would pair it with a pipeline
    // of the other layout.
    const bool multisampled = depth->texture.texture.object.descriptor().sample_count >= 2;
    if (const auto pair = ready_pair(cache, multisampled ? p.first_phase_multisample : p.first_phase,
                                     multisampled ? p.second_phase_multisample : p.second_phase)) {
      // The size of the whole depth texture, not of the viewport.
      // drop_occlusion_culling_beyond_depth_pyramid measures the camera's target for the same
      // reason.
      const gpu_core::Extent3d size = depth->texture.texture.object.size();
      pyramid->downsample_depth(label, context, {size.width, size.height}, bind_group->bind_group, *pair->first,
                                *pair->second);
    }
  }
  // The camera's shadow views, whatever became of its own pass: their
  // sources are single-sampled depth layers of their square side.
  if (subviews) {
    // Looked up once, since the shadow views share the single-sampled pair. If it is not compiled
    // yet, the loop skips all of them for this pass.
    const auto pair = ready_pair(cache, p.first_phase, p.second_phase);
    for (const fw::Entity e : subviews->entities) {
      // The lookup yields nothing for a listed entity that lacks its pyramid, bind group or
      // subview, and the loop moves on to the next one.
      auto shadow = shadow_views.get(e);
      if (!shadow || !pair) continue;
      const auto& [shadow_pyramid, shadow_group, subview] = *shadow;
      shadow_pyramid.downsample_depth(label, context, {subview.depth_texture_size, subview.depth_texture_size},
                                      shadow_group.bind_group, *pair->first, *pair->second);
    }
  }
  if (recorder) recorder->end_time_span(context.command_encoder());
}

}  // namespace

// Binding 0 is the depth source, 1 to 12 are the pyramid levels 0 to 11, and 13 is the sampler.
// prepare_downsample_depth_bind_groups fills the same numbers, so a change to the slots has to be
// made in both places. The two variants differ only in the multisampled flag of binding 0 and in
// the label.
render::BindGroupLayoutDescriptor create_downsample_depth_bind_group_layout(bool multisampled) {
  std::vector<render::BindGroupLayoutEntry> entries;
  render::BindGroupLayoutEntry source = render::layout_entry(0, COMPUTE, Kind::Texture);
  source.sample_type = render::TextureSampleType::Depth;
  source.multisampled = multisampled;
  entries.push_back(source);
  for (std::uint32_t b = 1; b <= DEPTH_PYRAMID_MIP_COUNT; ++b) entries.push_back(render::layout_entry(b, COMPUTE, Kind::StorageTexture));
  render::BindGroupLayoutEntry sampler = render::layout_entry(13, COMPUTE, Kind::Sampler);
  sampler.sampler_type = render::SamplerBindingType::NonFiltering;
  entries.push_back(sampler);
  (void)READ_WRITE_SLOT;  // slot 6 is read-write in the shader; the entry kind is the same
  return render::BindGroupLayoutDescriptor{
      multisampled ? "downsample multisample depth bind group layout" : "downsample depth bind group layout", std::move(entries)};
}

// Everything but the label stays at the descriptor's default. The layout declares this slot
// NonFiltering, so a linear filter set here would no longer fit it.
gpu_api::SamplerDescriptor depth_pyramid_sampler_descriptor() {
  gpu_api::SamplerDescriptor d;
  d.label = "depth pyramid sampler";
  return d;
}

// Multisampling is chosen by a shader definition and the phase by the entry point, so four keys
// share one shader. With both bits set (3), the label reads "downsample depth multisample second
// phase pipeline". The key must agree with `bind_group_layout`, which comes from the object and is
// not derived from the key.
render::ComputePipelineDescriptor DownsampleDepthPipeline::specialize(const Key& key) const {
  const bool multisample = (key.bits & Key::MULTISAMPLE) != 0;
  const bool second = (key.bits & Key::SECOND_PHASE) != 0;
  render::ComputePipelineDescriptor d;
  d.label = std::string("downsample depth") + (multisample ? " multisample" : "") + (second ? " second phase" : " first phase") +
            " pipeline";
  d.layout = {bind_group_layout};
  // The shader reads its level count from the size of level 0, so no
  // immediate data is declared.
  d.immediate_size = 0;
  d.stage.shader = shader;
  if (multisample) d.stage.shader_defs.push_back({"MULTISAMPLE", render::ShaderDefValue::boolean(true)});
  d.stage.entry_point = second ? "downsample_depth_second" : "downsample_depth_first";
  // Workgroup memory is not cleared before a dispatch, so the shader must write its workgroup
  // variables before it reads them.
  d.zero_initialize_workgroup_memory = false;
  return d;
}

// The flag is set before the support check, so a negative answer is final too. A
// GpuPreprocessingSupport resource that is absent on the first call counts as no support, and
// inserting it later changes nothing.
void create_downsample_depth_pipelines(fw::World& render_world, fw::Local<bool> has_run) {
  if (*has_run) return;
  *has_run = true;
  const render::GpuPreprocessingSupport* support = render_world.get_resource<render::GpuPreprocessingSupport>();
  if (!render_world.contains_resource<DepthPyramidCounts>()) render_world.insert_resource(DepthPyramidCounts{});
  auto& counts = render_world.resource_mut<DepthPyramidCounts>().bypass_change_detection();
  counts.decided = true;
  if (!support || support->max_supported_mode < GPU_PREPROCESSING_WITH_CULLING) {
    FW_DEBUG(MIP_GENERATION_LOG_TARGET, "Downsample depth is not supported on this platform.");
    return;
  }
  counts.supported = true;
  const render::BindGroupLayoutDescriptor standard = create_downsample_depth_bind_group_layout(false);
  const render::BindGroupLayoutDescriptor multisample = create_downsample_depth_bind_group_layout(true);
  const render::RenderDevice& device = render_world.resource<render::RenderDevice>();
  const render::Sampler sampler = device.create_sampler(depth_pyramid_sampler_descriptor());
  const fw::Handle<render::Shader> shader = render_world.resource<MipGenerationShaders>().downsample_depth;
  // The ids start empty because specialize reads the layout and shader from these same objects;
  // the calls below fill them in. Both phases of a pair get the same layout, which lets one bind
  // group serve both.
  DownsampleDepthPipelines p{{std::nullopt, standard, shader},
                             {std::nullopt, standard, shader},
                             {std::nullopt, multisample, shader},
                             {std::nullopt, multisample, shader},
                             sampler};
  const render::PipelineCache& cache = render_world.resource<render::PipelineCache>();
  auto& specialized = render_world.resource_mut<DownsampleDepthPipelineCache>().bypass_change_detection();
  using K = DownsampleDepthPipelineKey;
  p.first_phase.pipeline_id = specialized.specialize(cache, p.first_phase, K{0});
  p.second_phase.pipeline_id = specialized.specialize(cache, p.second_phase, K{K::SECOND_PHASE});
  p.first_phase_multisample.pipeline_id = specialized.specialize(cache, p.first_phase_multisample, K{K::MULTISAMPLE});
  p.second_phase_multisample.pipeline_id =
      specialized.specialize(cache, p.second_phase_multisample, K{K::MULTISAMPLE | K::SECOND_PHASE});
  // Inserted last, once all four ids are set. The presence of this resource is what switches on
  // the preparation systems and the two passes.
  render_world.insert_resource(std::move(p));
}

// Each side is rounded on its own, so the pyramid need not be square: 1920x1080 gives 1024x1024,
// while 1920x600 gives 1024x512. The zero test keeps an empty side at 0.
fw::UVec2 depth_pyramid_size(fw::UVec2 viewport) noexcept {
  return {viewport.x == 0 ? 0u : std::bit_floor(viewport.x), viewport.y == 0 ? 0u : std::bit_floor(viewport.y)};
}

// The bit width of the longer side, which for a power of two is the number of halvings down to 1
// plus one: 1024 gives 11 levels, 64 gives 7 and 2048 gives 12.
std::uint32_t depth_pyramid_mip_count(fw::UVec2 pyramid_size) noexcept {
  const std::uint32_t side = std::max(pyramid_size.x, pyramid_size.y);
  return side == 0 ? 0u : 32u - static_cast<std::uint32_t>(std::countl_zero(side));
}

// Rounds the virtual source up to whole tiles. For 1920x1080 the virtual source is 2048x2048,
// hence 32x32 workgroups; a side below 64 still gets one. At the limit of 4095 the virtual side is
// 4096 and the count 64.
fw::UVec2 depth_pyramid_first_phase_workgroups(fw::UVec2 source_size) noexcept {
  return {(virtual_side(source_size.x) + DEPTH_TILE - 1) / DEPTH_TILE, (virtual_side(source_size.y) + DEPTH_TILE - 1) / DEPTH_TILE};
}

gpu_api::TextureDescriptor depth_pyramid_texture_descriptor(fw::UVec2 pyramid_size, const std::string& label) {
  gpu_api::TextureDescriptor d;
  d.label = label;
  d.size = {pyramid_size.x, pyramid_size.y, 1};
  d.mip_level_count = depth_pyramid_mip_count(pyramid_size);
  d.sample_count = 1;
  d.dimension = gpu_core::TextureDimension::D2;
  d.format = gpu_core::TextureFormat::R32Float;
  // The passes write the levels as storage textures, and later readers sample the result, so both
  // usages are needed.
  d.usage = gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::STORAGE_BINDING;
  return d;
}

// The pyramid is sized from the viewport. Sides must stay at or below 4095: a side of 4096 would
// make 13 levels, one more than there are views.
ViewDepthPyramid ViewDepthPyramid::create(const render::RenderDevice& device, render::TextureCache& cache,
                                          const render::TextureView& dummy, fw::UVec2 size, const std::string& texture_label,
                                          const std::string& view_label) {
  const fw::UVec2 pyramid = depth_pyramid_size(size);
  render::CachedTexture texture = cache.get(device, depth_pyramid_texture_descriptor(pyramid, texture_label));
  ViewDepthPyramid out{{}, texture.default_view, depth_pyramid_mip_count(pyramid)};
  out.mip_views.reserve(DEPTH_PYRAMID_MIP_COUNT);
  for (std::uint32_t i = 0; i < DEPTH_PYRAMID_MIP_COUNT; ++i) {
    // The layout has twelve fixed storage slots, so a short pyramid still has to supply twelve
    // views. With 11 levels, views 0 to 10 are real and view 11 is the dummy.
    if (i >= out.mip_count) {
      out.mip_views.push_back(dummy);
      continue;
    }
    gpu_api::TextureViewDescriptor d;
    d.label = view_label;
    d.format = gpu_core::TextureFormat::R32Float;
    d.dimension = gpu_core::TextureViewDimension::D2;
    d.base_mip_level = i;
    d.mip_level_count = 1;
    d.base_array_layer = 0;
    d.array_layer_count = 1;
    out.mip_views.push_back(render::create_view(texture.texture, d));
  }
  return out;
}

// Needs a bind group built from this pyramid's own views, and two pipelines that share its layout.
// `source_size` affects only the first phase's workgroup count.
void ViewDepthPyramid::downsample_depth(const std::string& label, render::RenderContext& context, fw::UVec2 source_size,
                                        const render::BindGroup& bind_group, const render::ComputePipeline& first,
                                        const render::ComputePipeline& second) const {
  const fw::UVec2 groups = depth_pyramid_first_phase_workgroups(source_size);
  gpu_api::ComputePass pass = context.command_encoder().begin_compute_pass(gpu_api::ComputePassDescriptor{label, std::nullopt});
  pass.set_pipeline(first.object);
  pass.set_bind_group(0, &bind_group.object, {});
  pass.dispatch_workgroups(groups.x, groups.y, 1);
  if (mip_count >= SECOND_PHASE_FROM_LEVELS) {
    // The bind group set for the first phase stays in force, because both pipelines were
    // specialized with the same layout. One workgroup is enough: the first phase runs at most 64
    // by 64 groups, each ending in a single texel, which leaves at most 64 by 64 texels to reduce.
    // The phases must stay in this order, since the second builds on what the first wrote.
    pass.set_pipeline(second.object);
    pass.dispatch_workgroups(1, 1, 1);
  }
}

// A single texel in the pyramid's own format, since it fills the same storage slots as the real
// levels. It is only ever bound as storage here, so it has no sampling usage.
render::TextureView create_depth_pyramid_dummy_texture(const render::RenderDevice& device, const std::string& texture_label,
                                                       const std::string& view_label) {
  gpu_api::TextureDescriptor t;
  t.label = texture_label;
  t.size = {1, 1, 1};
  t.format = gpu_core::TextureFormat::R32Float;
  t.usage = gpu_core::texture_usage::STORAGE_BINDING;
  gpu_api::TextureViewDescriptor v;
  v.label = view_label;
  v.format = gpu_core::TextureFormat::R32Float;
  v.dimension = gpu_core::TextureViewDimension::D2;
  v.mip_level_count = 1;
  v.array_layer_count = 1;
  return render::create_view(device.create_texture(t), v);
}

void init_depth_pyramid_dummy_texture(fw::World& render_world) {
  render_world.insert_resource(DepthPyramidDummyTexture{create_depth_pyramid_dummy_texture(
      render_world.resource<render::RenderDevice>(), "depth pyramid dummy texture", "depth pyramid dummy texture view")});
}

void drop_occlusion_culling_beyond_depth_pyramid(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, fw::Option<const render::ExtractedCamera&>>,
              fw::With<render::OcclusionCulling>>
        views,
    fw::Local<std::unordered_set<fw::Entity>> warned) {
  for (auto [entity, view, camera] : views) {
    // The depth texture has the target's size; the viewport lies inside it.
    fw::UVec2 source{view.viewport.width, view.viewport.height};
    // A small viewport does not exempt a view: one of 800x600 inside a 5000x3000 target is
    // dropped, because the first phase is sized by the whole depth texture. Views without a
    // camera, or whose camera has no target size, are judged by their viewport.
    if (camera && camera->physical_target_size) source = *camera->physical_target_size;
    if (std::max(source.x, source.y) <= MAX_DEPTH_PYRAMID_SOURCE_SIDE) continue;
    // Done on every run in which the component is present, whereas the warning below is held back
    // by the set of entities already reported, which lives as long as the system.
    commands.entity(entity).remove<render::OcclusionCulling>();
    if (warned->insert(entity).second) {
      FW_WARN(MIP_GENERATION_LOG_TARGET,
              "View {}v{} has a depth source of {}x{}, more than the depth pyramid covers (4095 per side); it is "
              "frustum-culled without occlusion culling",
              entity.index(), entity.to_bits() >> 32, source.x, source.y);
    }
  }
}

void prepare_view_depth_pyramids(
    fw::Commands commands, fw::Res<render::RenderDevice> device, fw::ResMut<render::TextureCache> cache,
    fw::Res<DepthPyramidDummyTexture> dummy, fw::ResMut<DepthPyramidCounts> counts,
    fw::Query<fw::Entity, fw::With<ViewDepthPyramid>, fw::Without<render::OcclusionCulling>> stale,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedView&>, fw::With<render::OcclusionCulling>,
              fw::Without<render::NoIndirectDrawing>>
        views) {
  // A view that lost OcclusionCulling, for instance through
  // drop_occlusion_culling_beyond_depth_pyramid, would otherwise keep its old pyramid and the
  // passes would go on filling it. The bind group goes with it, since it refers to that pyramid's
  // views.
  for (fw::Entity e : stale) commands.entity(e).remove<ViewDepthPyramid, ViewDownsampleDepthBindGroup>();
  // Carries over the two device flags, which are set only once, and restarts the tallies from zero
  // for this frame.
  DepthPyramidCounts frame{counts->supported, counts->decided, 0, 0, 0};
  for (auto [entity, view] : views) {
    // A zero side has no power of two below it: no pyramid for such a view.
    if (view.viewport.width == 0 || view.viewport.height == 0) continue;
    ViewDepthPyramid pyramid = ViewDepthPyramid::create(*device, cache.write(), dummy->view,
                                                        {view.viewport.width, view.viewport.height},
                                                        "view depth pyramid texture", "view depth pyramid texture view");
    ++frame.views;
    frame.levels += pyramid.mip_count;
    // The early and the late pass, each one or two dispatches.
    frame.dispatches += 2 * (pyramid.mip_count >= SECOND_PHASE_FROM_LEVELS ? 2 : 1);
    commands.entity(entity).insert(std::move(pyramid));
  }
  counts.write() = frame;
}

void prepare_downsample_depth_bind_groups(
    fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<DownsampleDepthPipelines> pipelines,
    fw::Res<render::PipelineCache> cache,
    fw::Query<std::tuple<fw::Entity, const ViewDepthPyramid&, fw::Option<const render::ViewDepthStencilTexture&>,
                         fw::Option<const render::OcclusionCullingSubview&>>,
              fw::Or<fw::With<render::ViewDepthStencilTexture>, fw::With<render::OcclusionCullingSubview>>>
        views) {
  for (auto [entity, pyramid, depth, subview] : views) {
    const render::TextureView* source = nullptr;
    bool multisampled = false;
    // The view's own depth texture wins if both components are present. The query filter
    // guarantees at least one of them, so the other branch can dereference `subview` without a
    // test.
    if (depth) {
      source = depth_source_view(*depth);
      multisampled = depth->texture.texture.object.descriptor().sample_count >= 2;
    } else {
      // A shadow view: the depth layer it renders into.
      source = &subview->depth_texture_view;
    }
    if (!source) continue;
    // Taken from the first phase but valid for the second as well, as both carry the same layout.
    // The descriptor below keeps a pointer to this local, so it has to outlive create_bind_group.
    const render::BindGroupLayout layout = cache->get_bind_group_layout(
        multisampled ? pipelines->first_phase_multisample.bind_group_layout : pipelines->first_phase.bind_group_layout);
    gpu_api::BindGroupDescriptor d;
    d.label = multisampled ? "downsample multisample depth bind group" : "downsample depth bind group";
    d.layout = &layout.object;
    d.entries.push_back({0, {&source->object}});
    // Shifts level i to binding i + 1, as binding 0 holds the source. The loop relies on
    // ViewDepthPyramid::create having filled all twelve views, dummies included.
    for (std::uint32_t i = 0; i < DEPTH_PYRAMID_MIP_COUNT; ++i) d.entries.push_back({i + 1, {&pyramid.mip_views[i].object}});
    d.entries.push_back({13, {&pipelines->sampler.object}});
    commands.entity(entity).insert(ViewDownsampleDepthBindGroup{device->create_bind_group(d)});
  }
}

void early_downsample_depth(DownsampleDepthView view, DownsampleDepthShadowViews shadow_views,
                            fw::Option<fw::Res<DownsampleDepthPipelines>> pipelines, fw::Res<render::PipelineCache> cache,
                            render::RenderContext context) {
  run_downsample_depth("early_downsample_depth", view, shadow_views, pipelines, *cache, context, true);
}

void late_downsample_depth(DownsampleDepthView view, DownsampleDepthShadowViews shadow_views,
                           fw::Option<fw::Res<DownsampleDepthPipelines>> pipelines, fw::Res<render::PipelineCache> cache,
                           render::RenderContext context) {
  run_downsample_depth("late_downsample_depth", view, shadow_views, pipelines, *cache, context, false);
}

void add_depth_pyramid_systems(fw::SubApp& render_app) {
  // prepare_view_depth_pyramids takes the counts as a required resource, so they are present from
  // the start, with both flags false until create_downsample_depth_pipelines runs.
  render_app.world().insert_resource(DepthPyramidCounts{});
  render_app.add_systems(render::RenderStartup{},
                         fw::system(PREFIX + "init_depth_pyramid_dummy_texture", &init_depth_pyramid_dummy_texture));
  // Placed between the early prepasses, whose depth it reduces, and the late prepass, so the
  // pyramid is filled before late drawing begins.
  render_app.add_systems(Core3d{},
                         fw::SystemConfigs(fw::system(PREFIX + "early_downsample_depth", &early_downsample_depth))
                             .after(fw::system("volmar_core_pipeline::deferred::node::early_deferred_prepass", &early_deferred_prepass))
                             .before(fw::system("volmar_core_pipeline::prepass::node::late_prepass", &late_prepass)));
  render_app.add_systems(Core3d{}, fw::SystemConfigs(fw::system(PREFIX + "late_downsample_depth", &late_downsample_depth))
                                       .in_set(Core3dPassSet::PostProcess));
  render_app.add_systems(render::Render{},
                         fw::SystemConfigs(fw::system(PREFIX + "create_downsample_depth_pipelines", &create_downsample_depth_pipelines))
                             .in_set(render::RenderSystems::Prepare));
  // Belongs in PrepareViews, ahead of PrepareResources: prepare_view_depth_pyramids selects views
  // by OcclusionCulling, so the component has to be gone by then.
  render_app.add_systems(render::Render{},
                         fw::SystemConfigs(fw::system(PREFIX + "drop_occlusion_culling_beyond_depth_pyramid",
                                                      &drop_occlusion_culling_beyond_depth_pyramid))
                             .in_set(render::RenderSystems::PrepareViews));
  // The order matters twice: the bind groups read the pyramids that the first system inserts, and
  // the depth textures that prepare_3d_view_depth_textures provides. The run condition is needed
  // because the second system takes DownsampleDepthPipelines as a required resource, while the two
  // passes take it as an option and return when it is absent.
  render_app.add_systems(
      render::Render{},
      fw::chain(fw::system(PREFIX + "prepare_view_depth_pyramids", &prepare_view_depth_pyramids),
                fw::system(PREFIX + "prepare_downsample_depth_bind_groups", &prepare_downsample_depth_bind_groups))
          .in_set(render::RenderSystems::PrepareResources)
          .after(fw::system("volmar_core_pipeline::core_3d::prepare_3d_view_depth_textures", &prepare_3d_view_depth_textures))
          .run_if(fw::resource_exists<DownsampleDepthPipelines>()));
}

}  // namespace kelvo::render_passes
