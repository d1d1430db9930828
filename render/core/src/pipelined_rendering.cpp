#include "kelvo/render/core/pipelined_rendering.hpp"

#include <exception>

#include "fw/app/app_exit.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/core/task_pool.hpp"
#include "fw/core/thread.hpp"
#include "fw/extract/extract.hpp"

namespace kelvo::render {

namespace {

thread_local bool render_thread = false;

constexpr const char* TARGET = "volmar_render::pipelined_rendering";

}  // namespace

bool on_render_thread() noexcept { return render_thread; }

RenderAppChannels::RenderAppChannels(RenderAppChannels&& o) noexcept
    : to_render_(std::move(o.to_render_)),
      from_render_(std::move(o.from_render_)),
      main_executor_(o.main_executor_),
      render_app_away_(std::exchange(o.render_app_away_, false)),
      stop_(std::move(o.stop_)) {}

RenderAppChannels::~RenderAppChannels() {
  wait_for_render_app();
  // Closing app-to-render first lets the render thread leave its loop.
  { auto closing = std::move(to_render_); }
  { auto closing = std::move(from_render_); }
}

RenderAppBox RenderAppChannels::receive() {
  auto got = from_render_.recv_while(main_executor_);
  if (!got) return nullptr;
  render_app_away_ = false;
  return std::move(*got);
}

void RenderAppChannels::send(RenderAppBox app) {
  if (!to_render_.send(std::move(app))) fw::fatal("Failed to send the render app to the render thread");
  render_app_away_ = true;
}

void RenderAppChannels::wait_for_render_app() noexcept {
  if (!render_app_away_) return;
  try {
    // The sub-app that comes back is dropped here, on the main thread; a
    // closed channel (the render thread has ended) returns at once.
    auto back = from_render_.recv_while(main_executor_);
    (void)back;
  } catch (const std::exception& e) {
    if (!fw::is_unwinding()) fw::fatal_abort(e.what());
  } catch (...) {
    if (!fw::is_unwinding()) fw::fatal_abort("waiting for the render app failed");
  }
  render_app_away_ = false;
}

void PipelinedRenderingPlugin::build(fw::App& app) {
  if (!app.get_sub_app(fw::RenderApp{})) return;
  app.insert_resource(fw::MainThreadExecutor{});
  auto extract_app = std::make_unique<fw::SubApp>();
  extract_app->set_extract(&pipelined_extract);
  app.insert_sub_app(fw::RenderExtractApp{}, std::move(extract_app));
}

void PipelinedRenderingPlugin::cleanup(fw::App& app) {
  if (!app.get_sub_app(fw::RenderExtractApp{})) return;
  auto [to_render_tx, to_render_rx] = fw::bounded<RenderAppBox>(1);
  auto [from_render_tx, from_render_rx] = fw::bounded<RenderAppBox>(1);
  RenderAppBox render_app = app.remove_sub_app(fw::RenderApp{});
  if (!render_app)
    fw::fatal("Unable to get RenderApp. Another plugin may have removed the RenderApp before PipelinedRenderingPlugin");
  const fw::MainThreadExecutor executor = app.world().resource<fw::MainThreadExecutor>();
  render_app->insert_resource(executor);
  // It waits there for the first extract, which therefore does not block.
  if (!from_render_tx.send(std::move(render_app))) fw::fatal("Failed to create render thread");
  auto stop = std::make_shared<RenderThreadStop>();
  app.insert_resource(RenderAppChannels(std::move(to_render_tx), std::move(from_render_rx), executor, stop));
  try {
    fw::spawn_thread("Render thread",
                     [rx = std::move(to_render_rx), tx = std::move(from_render_tx), stop = std::move(stop)]() mutable {
                       render_thread_main(std::move(rx), std::move(tx), std::move(stop));
                     })
        .detach();
  } catch (const fw::Fatal&) {
    fw::fatal("Failed to create render thread");
  }
}

void render_thread_main(fw::Receiver<RenderAppBox> from_main, fw::Sender<RenderAppBox> to_main,
                        std::shared_ptr<RenderThreadStop> stop) {
  render_thread = true;
  fw::TaskPool& pool = fw::ComputeTaskPool::get();
  for (;;) {
    // While it waits the render thread runs compute-pool tasks, lending
    // itself to the main world's parallel systems.
    auto got = from_main.recv_while_working(pool.watchers(), [&] { return pool.try_run_one(); });
    if (!got) break;
    RenderAppBox render_app = std::move(*got);
    try {
      render_app->run_update();
    } catch (const fw::Fatal& f) {
      // Kept while this thread still holds its channel ends: the main thread
      // sees them close only after the stop is there to read.
      if (stop) stop->set(f);
      throw;
    }
    if (auto failed = to_main.send(std::move(render_app)); !failed) {
      // The main thread's end is gone: the sub-app dies here.
      { RenderAppBox dropped = std::move(failed.error().value); }
      break;
    }
  }
  FW_DEBUG(TARGET, "exiting pipelined rendering thread");
}

void pipelined_extract(fw::World& main, fw::World&) {
  main.resource_scope<fw::MainThreadExecutor>([](fw::World& w, fw::Mut<fw::MainThreadExecutor>) {
    w.resource_scope<RenderAppChannels>([](fw::World& world, fw::Mut<RenderAppChannels> channels_mut) {
      RenderAppChannels& channels = channels_mut.bypass_change_detection();
      RenderAppBox render_app = channels.receive();
      if (!render_app) {
        // The render thread has ended (a failure in a render system).
        if (auto stop = channels.render_thread_fatal(); stop && !world.contains_resource<RenderThreadFatal>())
          world.insert_resource(RenderThreadFatal{*stop});
        world.write_message(fw::AppExit::error(1));
        return;
      }
      render_app->extract(world);
      channels.send(std::move(render_app));
    });
  });
}

}  // namespace kelvo::render
