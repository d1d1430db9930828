/*
 * Sets up the render sub-app: its schedules, its resources, the render sub-plugins and the start
 * of the renderer's initialisation. build leaves a slot for the result in the main world, ready
 * polls that slot, and finish moves the finished resources out of it into both worlds. In each
 * update the sub-app runs RenderRecovery, which runs the schedules listed in RenderScheduleOrder
 * while the render state is ready and then sends the time to the main world.
 */
#include "kelvo/render/core/render_plugin.hpp"

#include "kelvo/render/core/render_asset_summary.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/core/fatal.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/reflect/app_type_registry.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/time/time.hpp"
#include "kelvo/render/core/error_handler.hpp"
#include "kelvo/render/core/pipeline_cache.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/core/mesh_plugin.hpp"
#include "kelvo/render/core/sub_plugins.hpp"
#include "kelvo/render/core/texture_plugin.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "render_frame_queries.hpp"

namespace kelvo::render {

RenderScheduleOrder RenderScheduleOrder::defaults() {
  return RenderScheduleOrder{{fw::label<fw::First>(), fw::label<Render>()}};
}

// Returns false when initialisation did not start. Then no FutureRenderResources is inserted,
// build adds no render sub-app, and ready and finish find nothing to wait for.
bool insert_future_resources(const RenderCreation& creation, fw::World& main) {
  std::optional<fw::RawHandleWrapper> window;
  {
    auto state = main.query<const fw::RawHandleWrapper&, fw::With<fw::PrimaryWindow>>();
    fw::Query<const fw::RawHandleWrapper&, fw::With<fw::PrimaryWindow>> q(main, state, {}, main.change_tick());
    int matches = 0;
    for (const fw::RawHandleWrapper& w : q) {
      if (++matches == 1) window = w;
    }
    // Exactly one primary window counts. With two, the first handle was stored at the first match
    // and is dropped again here, since the choice between them would be arbitrary.
    if (matches != 1) window.reset();
  }
  RawVulkanInitSettings hooks;
  if (const auto* given = main.get_resource<RawVulkanInitSettings>()) hooks = *given;
  const RenderPlatform platform = main.contains_resource<RenderPlatform>() ? main.resource<RenderPlatform>() : RenderPlatform{};
  FutureRenderResources future;
  if (!start_renderer_initialization(creation, future, std::move(window), std::move(hooks), platform)) return false;
  main.insert_resource(std::move(future));
  return true;
}

void run_render_schedules(fw::World& render) {
  // Taken out for the schedules' run and put back in its own slot: a
  // remove and re-insert would allocate the value and its ticks anew every
  // frame and mark the order changed though nothing wrote it.
  render.resource_scope<RenderScheduleOrder>([](fw::World& w, fw::Mut<RenderScheduleOrder> order) {
    // The result is not looked at, so a schedule that could not be run does not keep the later
    // ones from running.
    for (fw::Label l : order->labels) w.try_run_schedule(l);
  });
}

// A closed channel means that the receiver is gone and nobody needs the time any more. Any other
// failure means an earlier value was never taken out, which is fatal.
void send_render_time(fw::World& render) {
  auto sent = render.resource_mut<fw::TimeSender>().bypass_change_detection().sender.try_send(fw::Instant::now());
  if (sent.has_value()) return;
  if (sent.error().kind() == fw::TrySendError<fw::Instant>::Kind::Disconnected) return;
  fw::fatal(
      "The TimeSender channel should always be empty during render. You might need to add the framework's time "
      "system (TimePlugin) to your app.");
}

namespace {

// RenderContext::apply is fatal without this resource once something was recorded, so it is
// inserted at render startup.
void insert_pending_command_buffers(fw::World& render) { render.insert_resource(PendingCommandBuffers{}); }

// Runs during extraction, where the main world can be reached, so a budget the app changed applies
// to the frame being extracted. A missing budget resource means no limit.
void copy_render_asset_budget(fw::World& render) {
  fw::World& main = render.resource<fw::MainWorld>().get();
  const auto* budget = main.get_resource<RenderAssetBytesPerFrame>();
  render.resource_mut<RenderAssetBytesPerFrameLimiter>().write().max_bytes =
      budget ? budget->max_bytes : std::optional<std::uint64_t>{};
}

void reset_render_asset_budget(fw::World& render) {
  auto limiter = render.resource_mut<RenderAssetBytesPerFrameLimiter>();
  // Without a limit there is nothing to reset, and leaving out the write keeps the limiter from
  // being marked as changed each frame.
  if (limiter->max_bytes) limiter.write().reset();
}

// A missing state counts as not ready.
bool render_state_is_ready(fw::Option<fw::Res<RenderState>> state) {
  return state && (*state)->kind == RenderState::Kind::Ready;
}

}  // namespace

void RenderPlugin::build(fw::App& app) {
  fw::World& main = app.world();
  // The shader library stays loaded (its handles are never released) so every
  // renderer shader can import it.
  init_shader_assets(app);
  load_shader_library(app, render_core_shader_library_in_load_order());
  // The sub-app has to exist before the plugins below are added: add_render_asset_summary, for
  // one, looks it up and does nothing when it is absent.
  if (insert_future_resources(render_creation, main)) {
    fw::ExtractConfig config;
    config.pre_extract = &update_render_state;
    config.build_schedule = &build_render_schedule;
    config.schedule_label = fw::label<Render>();
    // These two name the first and last sets of the main chain in build_render_schedule, so
    // extracted commands come in before the frame's other steps and despawning waits until they
    // are done.
    config.apply_set = fw::into_label(RenderSystems::ExtractCommands);
    config.despawn_set = fw::into_label(RenderSystems::PostCleanup);
    fw::add_extract_sub_app(app, fw::label<fw::RenderApp>(), std::move(config));
  }

  BatchingPlugin batching;
  batching.debug_flags = batching_debug_flags;
  GpuReadbackPlugin readback;
  readback.idle_frame_limit = 10;
  app.add_plugins(WindowRenderPlugin{}, CameraPlugin{}, ViewPlugin{}, MeshRenderAssetPlugin{}, GlobalsPlugin{},
                  TexturePlugin{}, std::move(batching), StoragePlugin{}, std::move(readback),
                  OcclusionCullingPlugin{}, SparseBufferPlugin{}, MaterialBindGroupPlugin{});
  add_render_asset_summary(app);

  // The receiver stays in the main world and the sender goes to the render world below, which
  // makes this the path for send_render_time.
  fw::TimeChannels channels = fw::create_time_channels();
  main.insert_resource(std::move(channels.receiver));
  fw::AssetServer asset_server = main.resource<fw::AssetServer>();
  // Defaults are inserted only where nothing is set, so values the app inserted before this plugin
  // are kept.
  if (!main.contains_resource<RenderAssetBytesPerFrame>()) main.insert_resource(RenderAssetBytesPerFrame{});
  if (!main.contains_resource<RenderErrorHandler>()) main.insert_resource(RenderErrorHandler{});
  // Visible-only extraction asks the scene's view visibility; entities
  // outside the visibility system (no ViewVisibility) are never culled.
  if (!main.contains_resource<fw::ExtractVisibility>())
    main.insert_resource(fw::ExtractVisibility{[](const fw::World& w, fw::Entity e) {
      const fw::ViewVisibility* v = w.get<fw::ViewVisibility>(e);
      return !v || v->get();
    }});

  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // Without a renderer the main-world setup above still stands; just the render-world half is left
  // out.
  if (!sub) return;
  fw::World& render = sub->world();
  if (!render.contains_resource<RenderScheduleOrder>()) render.insert_resource(RenderScheduleOrder::defaults());
  if (!render.contains_resource<RenderAssetBytesPerFrameLimiter>())
    render.insert_resource(RenderAssetBytesPerFrameLimiter{});
  sub->add_systems(RenderStartup{}, fw::system("volmar_render::insert_pending_command_buffers", &insert_pending_command_buffers));
  render.insert_resource(std::move(channels.sender));
  render.insert_resource(std::move(asset_server));
  // As long as the state is not Ready, RenderRecovery skips the render schedules, so no render
  // system meets a world without a device.
  render.insert_resource(RenderState::initializing());
  sub->add_systems(fw::ExtractSchedule{},
                   fw::systems(fw::system("volmar_render::copy_render_asset_budget", &copy_render_asset_budget),
                               fw::system("volmar_render::PipelineCache::extract_shaders", &PipelineCache::extract_shaders)));
  // The render world reflects its own types: a fresh registry of its own.
  if (!render.contains_resource<fw::AppTypeRegistry>()) render.insert_resource(fw::AppTypeRegistry{});
  sub->add_schedule(render_graph_schedule());
  fw::schedule_entry(render, fw::label<RenderStartup>()).set_executor_kind(fw::ExecutorKind::SingleThreaded);
  // The update runs RenderRecovery rather than Render; Render is reached through
  // run_render_schedules.
  sub->set_update_schedule(RenderRecovery{});
  // The condition covers the first system alone, so the time is sent in frames that render nothing
  // as well. The chain puts it after the frame's schedules.
  sub->add_systems(RenderRecovery{},
                   fw::chain(fw::SystemConfigs(fw::system("volmar_render::run_render_schedules", &run_render_schedules))
                                 .run_if(fw::system("volmar_render::render_state_is_ready", &render_state_is_ready)),
                             fw::system("volmar_render::send_render_time", &send_render_time)));
  // The pipeline queue is processed first, so that pipelines which become usable there can serve
  // the passes of the same frame. The window query is a Local, which keeps its match lists from
  // frame to frame.
  sub->add_systems(Render{}, fw::SystemConfigs(fw::chain(fw::system("volmar_render::PipelineCache::process_pipeline_queue",
                                                                    &PipelineCache::process_pipeline_queue_system),
                                                         fw::system("volmar_render::render_system",
                                                                    [](fw::World& w, fw::Local<RenderWindowQuery> windows) {
                                                                      render_frame(w, *windows);
                                                                    })))
                                 .in_set(RenderSystems::Render));
  // Cleanup follows the Prepare sets, so the budget is renewed after this frame's preparation has
  // used it.
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::reset_render_asset_budget", &reset_render_asset_budget))
                                 .in_set(RenderSystems::Cleanup));
}

// Also true when there is nothing to wait for: initialisation did not start, or finish has already
// removed the resource. try_lock keeps this poll from waiting for the thread that fills the slot.
bool RenderPlugin::ready(const fw::App& app) const {
  const auto* future = app.world().get_resource<FutureRenderResources>();
  if (!future) return true;
  auto attempt = future->slot->try_lock();
  if (attempt.error()) return true;
  return std::move(attempt).unwrap()->has_value();
}

void RenderPlugin::finish(fw::App& app) {
  // Removing the resource makes a second call return at once.
  auto future = app.world().remove_resource<FutureRenderResources>();
  if (!future) return;
  // This lookup relies on build, which adds the sub-app whenever it inserted the future.
  fw::SubApp& sub = app.sub_app(fw::label<fw::RenderApp>());
  std::optional<RenderResources> taken;
  {
    // The resources are moved out under the lock and the slot is emptied; the scope ends before
    // unpack_into, which then runs without the lock.
    auto guard = future->slot->lock().expect("the render resources slot is poisoned");
    if (!guard->has_value()) fw::fatal("the render resources slot is empty at finish");
    taken = std::move(**guard);
    guard->reset();
  }
  std::move(*taken).unpack_into(app.world(), sub.world(), synchronous_pipeline_compilation);
}

}  // namespace kelvo::render
