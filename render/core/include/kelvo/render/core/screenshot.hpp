#pragma once
// Screenshots through the ECS. Game code spawns an entity with Screenshot
// naming a window, image or manual texture view. Extraction hands the request
// to the render world (Capturing); the next frame drawn to that target goes
// into a capture texture, is copied into a mappable buffer and blitted onto
// the target (presentation still shows the frame); after submission the
// buffer's mapping is started, and its completion queues the read-out on
// the async compute pool, so no thread waits. The picture comes back as the
// ScreenshotCaptured event (Captured on the entity); a request that cannot
// be served ends as ScreenshotFailed (CaptureFailed on the entity). Either
// way the entity is despawned at the next First.
//
// A capture that no view drew (the capture attachment's first use still
// set) or whose copy was passed over (a window without a swap-chain view)
// is not read out: the request is carried to the next frame, and fails
// after MAX_CARRIED_FRAMES.
//
// Threads: the extraction and the render-world steps on the render thread;
// the mapping completion on whatever thread polls the device; the read-out
// on the async compute pool; delivery in the main world's Update.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/core/channel.hpp"
#include "fw/core/mutex.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/gpu_api/command_encoder.hpp"
#include "kelvo/render/view/window/screenshot/screenshot_capture.hpp"
#include "kelvo/render/view/window/screenshot/screenshot_capture_log.hpp"
#include "kelvo/render/view/window/screenshot/screenshot_readout.hpp"

namespace kelvo::render {

using screenshot::ScreenshotCaptureLog;
using screenshot::ScreenshotCaptureRecord;

// Main world: the request.
struct Screenshot {
  fw::RenderTarget target;
  static Screenshot primary_window() { return Screenshot{fw::render_target::Window{fw::WindowRef{}}}; }
};
FW_TYPE_PATH(Screenshot, "volmar_render::view::window::screenshot::Screenshot")
struct Capturing {};
struct Captured {};
struct CaptureFailed {};

struct ScreenshotCaptured {
  fw::Entity entity;
  fw::Image image;
};
FW_TYPE_PATH(ScreenshotCaptured, "volmar_render::view::window::screenshot::ScreenshotCaptured")
struct ScreenshotFailed {
  fw::Entity entity;
  std::string reason;
};
FW_TYPE_PATH(ScreenshotFailed, "volmar_render::view::window::screenshot::ScreenshotFailed")

using ScreenshotFailure = std::pair<fw::Entity, std::string>;

// Main world: the receiving ends of pictures and failures.
struct ScreenshotResultReceiver {
  std::shared_ptr<fw::Mutex<fw::Receiver<screenshot::ScreenshotResult>>> results;
  std::shared_ptr<fw::Mutex<fw::Receiver<ScreenshotFailure>>> failures;
};
// Render world: the sending ends.
struct ScreenshotResultSender {
  fw::Sender<screenshot::ScreenshotResult> results;
  fw::Sender<ScreenshotFailure> failures;
};

// Frames a request is carried while no view draws its target.
inline constexpr std::uint32_t MAX_CARRIED_FRAMES = 120;

// Render world: this frame's requests, new and carried.
struct RenderScreenshotTargets {
  std::unordered_map<fw::Entity, fw::NormalizedRenderTarget> targets;
  // Requests not read out yet, with the frames they waited.
  std::unordered_map<fw::Entity, std::pair<fw::NormalizedRenderTarget, std::uint32_t>> carried;
};

struct PreparedCapture {
  screenshot::PreparedScreenshot prepared;
  fw::TextureFormat format = fw::TextureFormat::Rgba8UnormSrgb;
  // The capture attachment's first-use flag: still set after the frame's
  // passes means no view drew into the capture.
  std::shared_ptr<std::atomic<bool>> first_use;
  bool encoded = false;
};
struct RenderScreenshotsPrepared {
  std::unordered_map<fw::Entity, PreparedCapture> prepared;
};

// Render world: read-outs whose mapping is started. A mapping completion
// holds only a weak reference, so a device that drops pending callbacks at
// the end keeps no GPU object alive.
struct ScreenshotReadOutInFlight {
  std::shared_ptr<screenshot::ScreenshotReadOut> job;
  std::shared_ptr<std::atomic<bool>> signalled = std::make_shared<std::atomic<bool>>(false);
};
struct ScreenshotReadOutsInFlight {
  std::vector<ScreenshotReadOutInFlight> jobs;
};

// Render world: capture textures and transfer buffers kept for reuse, one
// entry per set, keyed by size and format. A capture takes a free entry of
// its size and format (one whose buffer no read-out in flight still holds)
// or makes a new one; an entry unused for CAPTURE_IDLE_FRAMES frames is
// released, so a resize or the end of a burst of screenshots lets the old
// full-size sets go. Cost: at most the sets a burst keeps busy at once
// (about two with a screenshot every frame), held until they idle out.
inline constexpr std::uint32_t CAPTURE_IDLE_FRAMES = 60;
struct ScreenshotCapturePool {
  struct Entry {
    screenshot::CaptureResources resources;
    fw::TextureFormat format = fw::TextureFormat::Rgba8UnormSrgb;
    std::uint32_t idle_frames = 0;
    bool taken = false;  // given to a capture this frame
  };
  std::vector<Entry> entries;
};

// The mapping completion of a screenshot's transfer buffer: on success it
// queues read_out_screenshot on the async compute pool; a failed mapping
// (device loss) ends the request as failed.
// `signalled` is set once the completion has run.
void signal_screenshot_mapped(const std::weak_ptr<screenshot::ScreenshotReadOut>& job,
                              const fw::Sender<ScreenshotFailure>& failures, std::atomic<bool>& signalled, bool mapped,
                              const std::string& error);

// ExtractSchedule.
void extract_screenshot_requests(fw::World& render);
// Render, PrepareViews, between the attachments and the view targets.
void prepare_screenshot_captures(fw::World& render);
// Called by the render system with its last encoder.
void encode_screenshot_copies(fw::World& render, gpu_api::CommandEncoder& encoder);
// Called by the render system after presentation.
void start_screenshot_readbacks(fw::World& render);
// Main world, Update / First.
void deliver_screenshots(fw::World& main);
void despawn_captured_screenshots(fw::World& main);

struct ScreenshotPlugin : fw::Plugin {
  void build(fw::App& app) override;
};
FW_TYPE_PATH(ScreenshotPlugin, "volmar_render::view::window::screenshot::ScreenshotPlugin")

}  // namespace kelvo::render
