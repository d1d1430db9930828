#pragma once
// Pipelined rendering: the render sub-app (RenderApp) runs on a thread of its
// own, the "Render thread", while the main thread updates the next frame.
// The sub-app moves by value between the two threads through two channels of
// capacity one; exactly one thread holds it at any time, so nothing about it
// is locked.
//
// Per frame on the main thread: main-world update of frame N+1 (while the
// render thread renders frame N), then pipelined_extract: take the sub-app
// back (waiting for frame N's render if need be, running main-thread work the
// render world posts meanwhile), extract frame N+1, send it to render.
//
// Failure: a fatal stop in a render system ends the render thread, which
// keeps the stop, drops the sub-app and its channel ends; the next extract
// finds the channel closed, inserts RenderThreadFatal with the stop and
// writes AppExit error 1. The program's entry rethrows that stop after the
// run, so the process ends as any fatal stop does (exit 101). At shutdown RenderAppChannels waits for
// a sub-app that is still being rendered and drops it on the main thread.
//
// Known limit: while the main thread waits in the extract step it runs only
// closures posted to the main-thread executor, not compute-pool tasks.

#include <memory>
#include <mutex>
#include <optional>

#include "fw/app/app.hpp"
#include "fw/core/channel.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/main_thread_executor.hpp"

namespace kelvo::render {

using RenderAppBox = std::unique_ptr<fw::SubApp>;

// The fatal stop that ended the render thread, written by that thread before
// it lets go of its channel ends (so a closed channel always finds it set)
// and read on the main thread.
class RenderThreadStop {
public:
  void set(const fw::Fatal& stop) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stop_) stop_ = stop;
  }
  std::optional<fw::Fatal> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

private:
  mutable std::mutex mutex_;
  std::optional<fw::Fatal> stop_;
};

// Main-world resource: the render thread ended with this fatal stop.
struct RenderThreadFatal {
  fw::Fatal stop;
};

// Main-world resource: the main thread's channel ends. Dropping it while the
// sub-app is away waits for it and drops it here (wait_for_render_app), then
// closes app-to-render so the render thread ends.
class RenderAppChannels {
public:
  RenderAppChannels(fw::Sender<RenderAppBox> to_render, fw::Receiver<RenderAppBox> from_render,
                    fw::MainThreadExecutor main_executor,
                    std::shared_ptr<const RenderThreadStop> stop = std::make_shared<RenderThreadStop>())
      : to_render_(std::move(to_render)),
        from_render_(std::move(from_render)),
        main_executor_(std::move(main_executor)),
        stop_(std::move(stop)) {}
  RenderAppChannels(RenderAppChannels&& o) noexcept;
  RenderAppChannels& operator=(RenderAppChannels&&) = delete;
  ~RenderAppChannels();

  // Waits for the sub-app, running the main-thread executor's closures
  // meanwhile; nothing when the render thread has gone.
  RenderAppBox receive();
  // Fatal when the render thread has gone.
  void send(RenderAppBox app);
  bool render_app_away() const noexcept { return render_app_away_; }
  // The fatal stop that ended the render thread, if one did.
  std::optional<fw::Fatal> render_thread_fatal() const { return stop_ ? stop_->get() : std::nullopt; }

private:
  void wait_for_render_app() noexcept;

  fw::Sender<RenderAppBox> to_render_;
  fw::Receiver<RenderAppBox> from_render_;
  fw::MainThreadExecutor main_executor_;
  bool render_app_away_ = false;
  std::shared_ptr<const RenderThreadStop> stop_;
};

class PipelinedRenderingPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  void cleanup(fw::App& app) override;
  std::string name() const override { return "volmar_render::pipelined_rendering::PipelinedRenderingPlugin"; }
};

// The extract function of RenderExtractApp (the second world is unused).
void pipelined_extract(fw::World& main, fw::World& unused);
// The render thread's loop; a fatal stop in the sub-app's update is kept in
// `stop` before it ends the thread.
void render_thread_main(fw::Receiver<RenderAppBox> from_main, fw::Sender<RenderAppBox> to_main,
                        std::shared_ptr<RenderThreadStop> stop = nullptr);
// True on a thread running render_thread_main.
bool on_render_thread() noexcept;

}  // namespace kelvo::render
