#pragma once
// What the game counts while it runs for its exit summary: the render
// schedule's frames, pipeline and view records as the render world last saw
// them, and the game camera's visibility. Each hook adds the systems that
// keep its resource; the render world's systems write through shared
// atomics, so the main thread may read them at exit while the render thread
// runs.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fw/app.hpp"
#include "fw/core/mutex.hpp"
#include "fw/ecs/entity.hpp"

namespace kelvo::game_main {

// Resource of both worlds: frames the render schedule ran (all, and those on
// the render thread) and the render state last seen there. Shared, because
// the render sub-app lives on the render thread after start-up.
struct RenderFrames {
  struct Counts {
    std::atomic<std::uint64_t> all{0};
    std::atomic<std::uint64_t> on_render_thread{0};
    std::atomic<int> state{0};
    // The render world's pipeline cache, as last seen there.
    std::atomic<bool> has_pipeline_cache{false};
    std::atomic<std::size_t> shaders{0}, queued{0}, creating{0}, ok{0}, err{0};
    // Views and windows as the render world last saw them.
    std::atomic<std::size_t> cameras_extracted{0}, cameras_sorted{0}, view_targets{0}, windows{0};
    std::atomic<std::uint64_t> acquired{0}, presented{0};
    std::atomic<std::uint64_t> view_uniform_stride{0};  // 0: no records written yet
    fw::Mutex<std::string> primary_surface{"none"};  // "FORMAT, MODE, native|off-screen"
  };
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();
};

// The game camera's visible entities at the end of every frame, with what
// changed since the frame before.
struct GameCameraVisibility {
  std::vector<fw::Entity> last;
  std::size_t entities = 0, classes = 0, added = 0, removed = 0;
  bool seen = false;
};


void count_render_frames(fw::App& app);
void count_render_views(fw::App& app);
void track_game_camera_visibility(fw::App& app);
void share_render_phase_counts(fw::App& app);

}  // namespace kelvo::game_main
