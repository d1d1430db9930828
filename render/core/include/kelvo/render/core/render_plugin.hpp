#pragma once
// RenderPlugin: creates the renderer, the render sub-app (RenderApp) with its
// schedules, the render core's sub-plugins in their fixed order, and the
// render-time channel; finish moves the renderer into both worlds.
//
// Every frame the render sub-app extracts (update_render_state, entity sync,
// ExtractSchedule) and then runs RenderRecovery: the schedules of
// RenderScheduleOrder while the renderer is Ready, then the render time.

#include <atomic>
#include <cstdint>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/ecs/label.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/gpu_api/command_encoder.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/core/settings.hpp"

namespace kelvo::render {

struct RenderStartup {};
struct RenderRecovery {};

// Render-world resource: the schedules run_render_schedules runs, in order.
struct RenderScheduleOrder {
  std::vector<fw::Label> labels;
  static RenderScheduleOrder defaults();  // First, Render
};


// Main-world resource: an optional limit on render-asset upload bytes a frame.
struct RenderAssetBytesPerFrame {
  std::optional<std::uint64_t> max_bytes;
};
// Render-world resource: that limit and the bytes uploaded this frame. The
// preparations of every prepared type hold it shared and add to the atomic
// counter; exhausted: a limit is set and the bytes written reach it.
struct RenderAssetBytesPerFrameLimiter {
  std::optional<std::uint64_t> max_bytes;
  mutable std::atomic<std::uint64_t> bytes_written{0};

  RenderAssetBytesPerFrameLimiter() = default;
  explicit RenderAssetBytesPerFrameLimiter(std::optional<std::uint64_t> max) : max_bytes(max) {}
  RenderAssetBytesPerFrameLimiter(const RenderAssetBytesPerFrameLimiter& o)
      : max_bytes(o.max_bytes), bytes_written(o.bytes_written.load()) {}
  RenderAssetBytesPerFrameLimiter& operator=(const RenderAssetBytesPerFrameLimiter& o) {
    max_bytes = o.max_bytes;
    bytes_written.store(o.bytes_written.load());
    return *this;
  }
  bool exhausted() const { return max_bytes && bytes_written.load() >= *max_bytes; }
  // Counts only under a limit, and only sizes above zero.
  void add(std::uint64_t bytes) const {
    if (max_bytes && bytes > 0) bytes_written.fetch_add(bytes);
  }
  void reset() { if (max_bytes) bytes_written.store(0); }
};

class RenderPlugin : public fw::Plugin {
public:
  RenderCreation render_creation = RenderCreation::defaults();
  bool synchronous_pipeline_compilation = false;
  std::uint8_t batching_debug_flags = 0;

  void build(fw::App& app) override;
  bool ready(const fw::App& app) const override;
  void finish(fw::App& app) override;
  std::string name() const override { return "volmar_render::RenderPlugin"; }
};

// Starts creation into a new FutureRenderResources in the main world, with
// the primary window (when exactly one) and RawVulkanInitSettings. False when
// automatic settings name no back ends.
bool insert_future_resources(const RenderCreation& creation, fw::World& main);

void run_render_schedules(fw::World& render);
// Fatal when two instants are still unread by the main world.
void send_render_time(fw::World& render);

}  // namespace kelvo::render
