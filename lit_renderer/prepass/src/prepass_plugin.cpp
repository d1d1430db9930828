/*
 * Registers the prepass with the app's main world and its render sub-app. PrepassPipelinePlugin
 * stores the shaders and sets up the layouts, the pipeline, the grass history systems and a
 * summary of counts. PrepassPlugin adds the work of each frame, and its finish registers the draw
 * functions. The systems talk through resources: start-up creates them, then view keys are updated
 * in PrepareAssets, pipelines chosen in PrepareMeshes, items queued in QueueMeshes and counts
 * published in Cleanup. Without a render sub-app, just the main-world part and the shaders take
 * effect.
 */
#include "kelvo/lit_renderer/prepass/prepass_plugin.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/query.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/lit_renderer/grass_history/fragment_trace.hpp"
#include "kelvo/lit_renderer/grass_history/history_capture.hpp"
#include "kelvo/lit_renderer/grass_history/prepare.hpp"
#include "kelvo/lit_renderer/grass_history/sources.hpp"
#include "kelvo/lit_renderer/grass_history/switches.hpp"
#include "kelvo/lit_renderer/material/material_draw_commands.hpp"
#include "kelvo/lit_renderer/material/material_preparation.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/lit_renderer/prepass/prepass_material_specialization.hpp"
#include "kelvo/lit_renderer/prepass/prepass_pipeline.hpp"
#include "kelvo/lit_renderer/prepass/prepass_queue.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/lit_renderer/mesh/mesh_batch_data.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/render/batching/phase_plugins.hpp"
#include "kelvo/render_passes/prepass/phase_items.hpp"
#include "kelvo/lit_renderer/prepass/prepass_view_bind_groups.hpp"
#include "kelvo/lit_renderer/prepass/prepass_view_keys.hpp"
#include "kelvo/lit_renderer/prepass/previous_frame.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/shader/embedded_store.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer {

namespace {

// The layouts are made from the same read-once switches that specialisation later passes to
// describe, so the bindings and the shader defines follow one setting for the life of the process.
void create_prepass_view_layouts(fw::World& render) {
  render.insert_resource(prepass_view_layouts(render.resource<render::RenderDevice>(), grass_switches()));
}

// Reads the empty layout out of PrepassViewLayouts, so it must run after
// create_prepass_view_layouts; the start-up chain sees to that. The bind group holds no entries,
// and the two optional groups beside it start unset.
void create_prepass_empty_view_bind_group(fw::World& render) {
  const auto& device = render.resource<render::RenderDevice>();
  const auto& cache = render.resource<render::PipelineCache>();
  const render::BindGroupLayout layout = cache.get_bind_group_layout(render.resource<PrepassViewLayouts>().empty_layout);
  render.insert_resource(PrepassViewBindGroup{
      device.create_bind_group({"prepass_view_empty_bind_group", &layout.object, {}}), std::nullopt, std::nullopt});
}

// Ends the program at start-up when the trace was requested but cannot run. Without an adapter
// resource the flags count as 0, so a trace that has its history enabled is refused for lack of
// writable storage in fragment shaders.
void check_fragment_trace(fw::World& render) {
  const auto& device = render.resource<render::RenderDevice>();
  const auto* adapter = render.get_resource<render::RenderAdapter>();
  const std::uint32_t flags = adapter ? adapter->adapter.get_downlevel_capabilities().flags : 0;
  if (auto refusal = fragment_trace_refusal(grass_switches(), flags, device.device.limits()))
    fw::fatal(std::string(*refusal));
}

// The grass history's systems: source extraction, the frame's preparation
// in PrepareResources, the fragment trace's arming after it (the binding and
// the trace buffer then handed to the prepass view bind group), and in
// Cleanup, after submission, the draw-time retention, the capture of a
// requested phase and the trace's collection. Each returns at once while its switch is off.
void add_grass_history_systems(fw::SubApp& sub) {
  // The state resources are inserted whatever the switches say, so they are already in place when
  // the systems first run and when count_prepass looks for them.
  sub.world().insert_resource(grass_history::HistoryState{});
  sub.world().insert_resource(grass_history::TraceState{});
  sub.world().insert_resource(grass_history::CaptureState{});
  sub.world().insert_resource(grass_history::ExtractedRequest{});
  sub.world().insert_resource(grass_history::ExtractedHistory{});
  sub.world().insert_resource(grass_history::GrassHistoryLifecycleControl{});
  sub.add_systems(fw::ExtractSchedule{}, fw::system("volmar_pbr::prepass::extract_grass_history_sources",
                                                    &grass_history::extract_grass_history_sources));
  sub.add_systems(fw::ExtractSchedule{}, fw::system("volmar_pbr::prepass::extract_fixture_capture_request",
                                                    &grass_history::extract_fixture_capture_request));
  // Chained because each step relies on the one before: the last system copies the history binding
  // and the trace buffer, which must first have been prepared and armed for this frame.
  sub.add_systems(render::Render{},
                  fw::SystemConfigs(fw::chain(fw::system("volmar_pbr::prepass::prepare_grass_history",
                                                         &grass_history::prepare_grass_history),
                                              fw::system("volmar_pbr::prepass::arm_grass_fragment_trace",
                                                         &grass_history::arm_grass_fragment_trace),
                                              fw::system("volmar_pbr::prepass::bind_grass_history", [](fw::World& w) {
                                                const auto* state = w.get_resource<grass_history::HistoryState>();
                                                // Until the history has a binding there is nothing
                                                // to hand over, and GrassHistoryBuffers is not
                                                // created.
                                                if (!state || !state->binding) return;
                                                // Inserted on first use and updated in place from
                                                // then on.
                                                if (!w.contains_resource<GrassHistoryBuffers>())
                                                  w.insert_resource(GrassHistoryBuffers{});
                                                auto buffers = w.resource_mut<GrassHistoryBuffers>();
                                                // History and trace are handed over together, so
                                                // whoever reads the buffers finds both from the same
                                                // frame.
                                                buffers.write().history = state->binding;
                                                if (const auto* trace = w.get_resource<grass_history::TraceState>())
                                                  buffers.write().trace = trace->trace_buffer;
                                              })))
                      .in_set(render::RenderSystems::PrepareResources));
  // These run in a chain as well, so the draw binding is retained before the capture, and the
  // capture is done before the trace is collected.
  sub.add_systems(render::Render{},
                  fw::SystemConfigs(fw::chain(fw::system("volmar_pbr::prepass::retain_grass_draw_binding",
                                                         &grass_history::retain_grass_draw_binding),
                                              fw::system("volmar_pbr::prepass::capture_grass_history",
                                                         &grass_history::capture_grass_history),
                                              fw::system("volmar_pbr::prepass::collect_grass_fragment_trace",
                                                         &grass_history::collect_grass_fragment_trace)))
                      .in_set(render::RenderSystems::Cleanup));
}

void init_prepass_view_key_cache(fw::World& render) { render.insert_resource(PrepassViewKeyCache{}); }

// Builds a fresh set of counts each frame and publishes it in one assignment, so a reader never
// sees half-updated numbers. A resource that is missing leaves its part at the default; a missing
// summary ends the work at once.
void count_prepass(fw::World& render) {
  const auto* summary = render.get_resource<PrepassSummary>();
  if (!summary) return;
  PrepassCounts now;
  using Data = std::tuple<fw::Has<render_passes::DepthPrepass>, fw::Has<render_passes::NormalPrepass>,
                          fw::Has<render_passes::MotionVectorPrepass>, fw::Has<render_passes::DeferredPrepass>,
                          fw::Has<render_passes::PreviousViewUniformOffset>>;
  auto state = render.query<Data, fw::With<render::ExtractedView>>();
  fw::Query<Data, fw::With<render::ExtractedView>> views(render, state, {}, render.change_tick());
  for (auto [depth, normal, motion, deferred, previous] : views) {
    // The counts overlap: a view with depth, motion vectors and deferred adds one to
    // prepass_views, motion_vector_views and deferred_views. A view with nothing but the deferred
    // prepass is left out of prepass_views.
    if (depth || normal || motion) ++now.prepass_views;
    if (motion) ++now.motion_vector_views;
    if (deferred) ++now.deferred_views;
    if (previous) ++now.previous_view_records;
  }
  if (const auto* lightmaps = render.get_resource<RenderLightmaps>()) {
    now.lightmaps = lightmap_counts(*lightmaps);
    now.lightmap_binding_arrays = lightmaps->binding_arrays_supported;
  }
  // Summed over the views, so an entity that is cached for a camera and for two shadow views
  // counts three times.
  if (const auto* cache = render.get_resource<SpecializedPrepassMaterialPipelineCache>())
    for (const auto& [view, entities] : cache->views) now.specialized_entities += entities.size();
  now.grass = grass_switches();
  if (const auto* history = render.get_resource<grass_history::HistoryState>())
    now.grass_history = grass_history::history_counts(*history);
  // Filled in only while the trace is switched on, which keeps a trace that is off apart from one
  // that has published nothing so far.
  if (const auto* trace = render.get_resource<grass_history::TraceState>(); trace && now.grass.fragment_trace)
    now.grass_trace = std::pair{trace->published, trace->records};
  // Capture counts need the state, a committed history and a capture directory; if one of them is
  // lacking the field keeps its default.
  if (const auto* capture = render.get_resource<grass_history::CaptureState>();
      capture && now.grass.committed_history && grass_history::capture_dir_present())
    now.grass_capture = std::pair{capture->captures_armed, capture->acknowledged};
  // Locked only now, after the counting, so a reader waits no longer than one assignment takes.
  // Everything above works on a local value that needs no lock.
  std::lock_guard guard(*summary->lock);
  *summary->counts = now;
}

}  // namespace

// The shader modules are registered before the render sub-app is looked up, so an app without one
// still gets them; it gets no summary and no capture request resource.
void PrepassPipelinePlugin::build(fw::App& app) {
  std::vector<render::EmbeddedShader> library;
  for (std::string_view path : PREPASS_LIBRARY_MODULES) library.push_back(pbr_shader_module(path));
  render::load_shader_library(app, library);
  render::store_embedded_shader(app, pbr_shader_module(PREPASS_SHADER_PATH));
  const GrassSwitches& grass = grass_switches();
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  PrepassSummary summary;
  // The same summary goes into both worlds: count_prepass writes it on the render side, and the
  // main world can read the counts from its own copy.
  app.insert_resource(summary);
  // A fixture harness files grass capture requests here.
  if (!app.world().contains_resource<grass_history::FixtureCaptureRequest>())
    app.insert_resource(grass_history::FixtureCaptureRequest{});
  sub->world().insert_resource(summary);
  // Every material prepared from now on carries the prepass entry.
  sub->world().insert_resource(MaterialPrepassEntry{&specialize_prepass_material_entry});
  sub->add_systems(render::RenderStartup{}, fw::system("volmar_pbr::prepass::init_prepass_pipeline_cache",
                                                       [](fw::World& w) { w.insert_resource(PrepassPipelineCache{}); }));
  // The check is added only for a requested trace, so that a device which cannot run it is turned
  // down at start-up and not in the middle of a frame.
  if (grass.fragment_trace)
    sub->add_systems(render::RenderStartup{}, fw::system("volmar_pbr::prepass::check_fragment_trace", &check_fragment_trace));
  // Each step uses the one before: the view layouts feed both the empty bind group and the
  // pipeline. Running after MeshPipelineSystems lets create_prepass_pipeline copy the mesh
  // pipeline's layouts; if it ran earlier it would find no mesh pipeline and build layouts of its
  // own.
  sub->add_systems(render::RenderStartup{},
                   fw::SystemConfigs(fw::chain(fw::system("volmar_pbr::prepass::create_prepass_view_layouts",
                                                          &create_prepass_view_layouts),
                                               fw::system("volmar_pbr::prepass::create_prepass_empty_view_bind_group",
                                                          &create_prepass_empty_view_bind_group),
                                               fw::system("volmar_pbr::prepass::create_prepass_pipeline",
                                                          &create_prepass_pipeline)))
                       .after(MeshPipelineSystems{}));
  sub->add_systems(render::Render{}, fw::SystemConfigs(fw::system("volmar_pbr::prepass::build_prepass_view_bind_groups",
                                                                  &build_prepass_view_bind_groups))
                                         .in_set(render::RenderSystems::PrepareBindGroups));
  add_grass_history_systems(*sub);
  sub->add_systems(render::Render{}, fw::SystemConfigs(fw::system("volmar_pbr::prepass::count_prepass", &count_prepass))
                                         .in_set(render::RenderSystems::Cleanup));
}

void PrepassPlugin::build(fw::App& app) {
  // Both systems run in PreUpdate, while the current transforms and camera matrices are still last
  // frame's. Run after the frame's movement, they would save the new values as the previous ones,
  // and motion vectors would come out as zero.
  app.add_systems(fw::PreUpdate{}, fw::system("volmar_pbr::prepass::track_mesh_previous_transforms",
                                              &track_mesh_previous_transforms));
  app.add_systems(fw::PreUpdate{},
                  fw::system("volmar_pbr::prepass::record_previous_view_data", &record_previous_view_data));
  // The two prepass phases' binned sorts and batching over the mesh
  // pipeline's records (each returns at once without a render sub-app).
  app.add_plugins(render::BinnedRenderPhasePlugin<render_passes::Opaque3dPrepass, MeshPipeline>{});
  app.add_plugins(render::BinnedRenderPhasePlugin<render_passes::AlphaMask3dPrepass, MeshPipeline>{});
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  // Extraction puts the saved records on the render world's views, and the upload registered next
  // turns them into uniform records in PrepareResources.
  sub->add_systems(fw::ExtractSchedule{},
                   fw::system("volmar_pbr::prepass::extract_previous_view_data", &extract_previous_view_data));
  sub->add_systems(render::Render{}, fw::SystemConfigs(fw::system("volmar_pbr::prepass::upload_previous_view_uniforms",
                                                                  &upload_previous_view_uniforms))
                                         .in_set(render::RenderSystems::PrepareResources));
  // Specialisation stops the program when this cache is missing, so it is created at start-up,
  // ahead of the first update of the view keys.
  sub->add_systems(render::RenderStartup{},
                   fw::system("volmar_pbr::prepass::init_prepass_view_key_cache", &init_prepass_view_key_cache));
  sub->add_systems(render::RenderStartup{}, fw::system("volmar_pbr::prepass::init_prepass_specialization", [](fw::World& w) {
                     // Both are inserted at start-up because specialisation takes them for writing
                     // without first testing that they exist.
                     w.insert_resource(SpecializedPrepassMaterialPipelineCache{});
                     w.insert_resource(PendingPrepassMeshMaterialQueues{});
                   }));
  // Held by a shared pointer so that the system's callback owns it and its containers can be
  // reused from frame to frame. No result carries over: the function clears the lists and counters
  // on entry.
  auto state = std::make_shared<PrepassSpecializationState>();
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::prepass::specialize_prepass_material_meshes",
                                                [state](fw::World& w) {
                                                  // Without the mesh side there is nothing to specialise.
                                                  if (!w.contains_resource<render::DirtySpecializations>() ||
                                                      !w.contains_resource<RenderMeshInstances>())
                                                    return;
                                                  // The two resources tested above decide whether the
                                                  // system runs at all; from here on, a missing table
                                                  // among the remaining required ones is fatal.
                                                  specialize_prepass_material_meshes(w, *state);
                                                }))
                       .in_set(render::RenderSystems::PrepareMeshes)
                       // This frame's instance records and previous-skin
                       // and morph flags, not last frame's: a mesh whose
                       // skin or morph history changed would otherwise get
                       // a pipeline of the wrong motion-vector variant.
                       .after(fw::Label::intern("system volmar_pbr::render::mesh::collect_gpu_mesh_inputs"))
                       .after(fw::Label::intern("system volmar_pbr::render::mesh::mark_previous_skin_and_morph_flags")));
  // A work set for the queue system, kept alive by the callback so that it need not be allocated
  // afresh each frame.
  auto scratch = std::make_shared<render::MainEntitySet>();
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::prepass::queue_prepass_phase_items",
                                                [scratch](fw::World& w) {
                                                  // Queueing has one more condition than
                                                  // specialisation: the mesh allocator must exist too.
                                                  // Without it the frame may still specialise
                                                  // pipelines, but no items are queued.
                                                  if (!w.contains_resource<render::DirtySpecializations>() ||
                                                      !w.contains_resource<RenderMeshInstances>() ||
                                                      !w.contains_resource<render::MeshAllocator>())
                                                    return;
                                                  queue_prepass_phase_items(w, *scratch);
                                                }))
                       .in_set(render::RenderSystems::QueueMeshes));
  // The set decides when this runs, not its place at the end of the registrations. Specialisation
  // reads the keys written here, and a view without a key is skipped and loses its cached
  // pipelines.
  sub->add_systems(render::Render{}, fw::SystemConfigs(fw::system("volmar_pbr::prepass::update_prepass_view_keys",
                                                                  &update_prepass_view_keys))
                                         .in_set(render::RenderSystems::PrepareAssets));
}

// Has no effect in an app without a render sub-app, which has no phases to draw.
void PrepassPlugin::finish(fw::App& app) {
  // At finish: the 3D core passes, which own the four phases' registries,
  // may be added after the lit renderer.
  if (fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>())) register_prepass_draw_functions(*sub);
}

}  // namespace kelvo::lit_renderer
