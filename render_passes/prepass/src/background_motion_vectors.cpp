/*
 * Fills in motion vectors where the prepass drew no geometry, by way of one fullscreen draw per
 * view. At render start-up the plugin creates the pipeline description and an empty pipeline
 * store. In each frame the systems here put a pipeline id and a bind group on every view that has
 * a motion-vector prepass and has not opted out, and take them off views that no longer qualify.
 * The draw itself happens inside the prepass pass, which skips the background when either
 * component is missing, so leaving a view untouched here is enough to switch it off.
 */
#include "kelvo/render_passes/prepass/background_motion_vectors.hpp"

#include <cstring>
#include <vector>

#include "fw/asset/embedded.hpp"
#include "kelvo/render/shader/embedded_store.hpp"
#include "fw/core/log.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::render_passes {

namespace {
constexpr const char* TARGET = "volmar_core_pipeline::prepass::background_motion_vectors";
// The pipeline gives its two colour targets different write masks, 0 for the normals and 0xF for
// the motion vectors, and that needs independent blend support.
constexpr std::uint32_t REQUIRED_DOWNLEVEL = gpu_core::downlevel::INDEPENDENT_BLEND;
}  // namespace

// Binding 0 is the view record and binding 1 the previous view record. Bind group entries and the
// dynamic offsets passed at draw time follow this same order, so a change here must be made in all
// three places.
render::BindGroupLayoutDescriptor background_motion_vectors_bind_group_layout() {
  auto uniform = [](std::uint32_t binding, std::uint64_t size) {
    render::BindGroupLayoutEntry e =
        render::layout_entry(binding, render::shader_stage::FRAGMENT, gpu_core::BindingKind::UniformBuffer);
    e.has_dynamic_offset = true;
    // With a minimum size given, a buffer range that is too small is rejected when the bind group
    // is created and not first at the draw.
    e.min_binding_size = size;
    return e;
  };
  return render::BindGroupLayoutDescriptor{std::string(BACKGROUND_MOTION_VECTORS_LAYOUT_LABEL),
                                           {uniform(0, render::VIEW_UNIFORM_SIZE), uniform(1, PREVIOUS_VIEW_DATA_SIZE)}};
}

// Only the sample count and the normal slot vary with the key; the rest is the same for all views.
// Both have to agree with the attachments of the pass the pipeline is used in.
render::RenderPipelineDescriptor BackgroundMotionVectorsPipeline::specialize(const BackgroundMotionVectorsPipelineKey& key) const {
  render::RenderPipelineDescriptor d;
  d.label = std::string(BACKGROUND_MOTION_VECTORS_PIPELINE_LABEL);
  d.layout = {layout};
  d.vertex = fullscreen_shader.to_vertex_state_descriptor();
  render::FragmentStateDescriptor fragment;
  fragment.stage.shader = fragment_shader;
  // Key {4, true} yields Rgb10a2Unorm with mask 0, Rg16Float with mask 0xF and two empty slots, at
  // 4 samples. With {4, false} slot 0 is empty too, but the motion vectors stay in slot 1.
  const auto targets = prepass_color_targets(key.normal_prepass, true, false);
  fragment.targets.assign(targets.begin(), targets.end());
  // The normal target is attached so the pipeline matches the pass; the
  // shader writes only the motion vectors and the normals stay as they are.
  if (fragment.targets[0]) fragment.targets[0]->write_mask = 0;
  d.fragment = std::move(fragment);
  // Depth writes are off, so the draw leaves the stored depth as the geometry made it. With
  // GreaterEqual a fragment at depth 0 passes against a stored 0 and fails against, say, 0.3 left
  // by a mesh.
  d.depth_stencil = gpu_core::DepthStencilState{gpu_core::TextureFormat::Depth32Float, false,
                                                gpu_core::CompareFunction::GreaterEqual, {}};
  d.sample_count = key.samples;
  return d;
}

bool background_motion_vectors_supported(std::uint32_t downlevel_flags) {
  return (downlevel_flags & REQUIRED_DOWNLEVEL) == REQUIRED_DOWNLEVEL;
}

// Reads the asset server and the fullscreen shader from the render world, so both must be inserted
// before this start-up system runs.
void init_background_motion_vectors_pipeline(fw::World& render_world) {
  const auto& server = render_world.resource<fw::AssetServer>();
  render_world.insert_resource(BackgroundMotionVectorsPipeline{
      background_motion_vectors_bind_group_layout(), render_world.resource<FullscreenShader>(),
      server.load<render::Shader>(fw::AssetPath("embedded://" + std::string(BACKGROUND_MOTION_VECTORS_SHADER_PATH)))});
}

// The id is inserted again on each run, so a view whose sample count or normal prepass changed
// moves to the matching pipeline without further bookkeeping. The numeric value of the Msaa enum
// serves as the sample count.
void prepare_background_motion_vectors_pipelines(
    fw::Commands commands, fw::Res<render::PipelineCache> cache, fw::ResMut<BackgroundMotionVectorsPipelines> pipelines,
    fw::Res<BackgroundMotionVectorsPipeline> pipeline,
    fw::Query<std::tuple<fw::Entity, fw::Has<NormalPrepass>, const render::Msaa&>, fw::With<MotionVectorPrepass>,
              fw::Without<NoBackgroundMotionVectors>>
        views) {
  for (auto [entity, normal, msaa] : views) {
    const BackgroundMotionVectorsPipelineKey key{static_cast<std::uint32_t>(msaa), normal};
    commands.entity(entity).insert(BackgroundMotionVectorsPipelineId{pipelines.write().specialize(*cache, *pipeline, key)});
  }
}

// Looks only at views that already carry a pipeline id. It removes from exactly those views that
// the pipeline system skips, so the two never touch the same view in one frame and their relative
// order doesn't matter.
void cleanup_background_motion_vectors(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, fw::Has<MotionVectorPrepass>, fw::Has<NoBackgroundMotionVectors>>,
              fw::With<BackgroundMotionVectorsPipelineId>>
        views) {
  for (auto [entity, motion, opted_out] : views) {
    if (motion && !opted_out) continue;
    commands.entity(entity).remove<BackgroundMotionVectorsPipelineId>();
    commands.entity(entity).remove<BackgroundMotionVectorsBindGroup>();
  }
}

// Groups are created anew on each run and not cached, so they refer to the buffer objects in place
// at that time.
void prepare_background_motion_vectors_bind_groups(
    fw::Commands commands, fw::Res<BackgroundMotionVectorsPipeline> pipeline, fw::Res<render::ViewUniforms> view_uniforms,
    fw::Res<PreviousViewUniforms> previous_view_uniforms, fw::Res<render::RenderDevice> device,
    fw::Res<render::PipelineCache> cache,
    fw::Query<fw::Entity, fw::With<MotionVectorPrepass>, fw::Without<NoBackgroundMotionVectors>> views) {
  const render::Buffer* view_buffer = view_uniforms->buffer();
  const auto& previous_buffer = previous_view_uniforms->uniforms.buffer();
  // Both uniform buffers start out without a GPU buffer. Until the two exist, no group is made.
  if (!view_buffer || !previous_buffer) return;
  const render::BindGroupLayout layout = cache->get_bind_group_layout(pipeline->layout);
  for (fw::Entity entity : views) {
    gpu_api::BindGroupDescriptor d;
    d.label = std::string(BACKGROUND_MOTION_VECTORS_BIND_GROUP_LABEL);
    d.layout = &layout.object;
    // Each binding starts at 0 and spans a single record. The view's own record is chosen at draw
    // time by the dynamic offsets, which is why all views can bind the same range.
    d.entries = {{0, {gpu_api::BufferBinding{&view_buffer->object, 0, render::VIEW_UNIFORM_SIZE}}},
                 {1, {gpu_api::BufferBinding{&previous_buffer->object, 0, PREVIOUS_VIEW_DATA_SIZE}}}};
    commands.entity(entity).insert(BackgroundMotionVectorsBindGroup{device->create_bind_group(d)});
  }
}

// The previous-view uniforms are set up here, before any adapter check, so they exist even on
// adapters where finish installs nothing. Without a render sub-app only the main-world
// registrations take place.
void BackgroundMotionVectorsPlugin::build(fw::App& app) {
  for (const render::EmbeddedShader& m : prepass_shader_library()) render::store_embedded_shader(app, m);
  app.register_type<NoBackgroundMotionVectors>();
  (void)app.world().register_required_components<NoBackgroundMotionVectors, fw::SyncToSubWorld>();
  // Brings the opt-out marker into the render world, where the queries above test for it.
  app.add_plugins(fw::ExtractComponentPlugin<NoBackgroundMotionVectors>{});
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  sub->add_systems(render::RenderStartup{},
                   fw::system("volmar_core_pipeline::prepass::background_motion_vectors::init_previous_view_uniforms",
                              [](fw::World& w) { w.insert_resource(PreviousViewUniforms::create()); }));
}

// Independent blending is checked before any of the systems is added, so an unsupported adapter
// gets a single warning and no per-frame work. A missing adapter resource counts as having no
// flags and is refused in the same way.
void BackgroundMotionVectorsPlugin::finish(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  const auto* adapter = sub->world().get_resource<render::RenderAdapter>();
  const std::uint32_t flags = adapter ? adapter->adapter.get_downlevel_capabilities().flags : 0;
  if (!background_motion_vectors_supported(flags)) {
    FW_WARN(TARGET, "{}DownlevelFlags(INDEPENDENT_BLEND)", BACKGROUND_MOTION_VECTORS_NOT_LOADED);
    return;
  }
  sub->add_systems(render::RenderStartup{},
                   fw::system("volmar_core_pipeline::prepass::background_motion_vectors::insert_specialized_pipelines",
                              [](fw::World& w) { w.insert_resource(BackgroundMotionVectorsPipelines{}); }));
  sub->add_systems(render::RenderStartup{},
                   fw::system("volmar_core_pipeline::prepass::background_motion_vectors::init_background_motion_vectors_pipeline",
                              &init_background_motion_vectors_pipeline));
  sub->add_systems(
      render::Render{},
      fw::systems(fw::SystemConfigs(fw::system("volmar_core_pipeline::prepass::background_motion_vectors::cleanup_background_motion_vectors",
                                               &cleanup_background_motion_vectors))
                      .in_set(render::RenderSystems::Prepare),
                  fw::SystemConfigs(fw::system("volmar_core_pipeline::prepass::background_motion_vectors::prepare_background_motion_vectors_pipelines",
                                               &prepare_background_motion_vectors_pipelines))
                      .in_set(render::RenderSystems::Prepare),
                  fw::SystemConfigs(fw::system("volmar_core_pipeline::prepass::background_motion_vectors::prepare_background_motion_vectors_bind_groups",
                                               &prepare_background_motion_vectors_bind_groups))
                      .in_set(render::RenderSystems::PrepareBindGroups)));
}

}  // namespace kelvo::render_passes
