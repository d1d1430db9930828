#pragma once
// Render-world counts of the frame's core passes, for the program's summary
// at exit: frames the camera driver ran, view schedules run, passes recorded
// (main opaque 3D, tonemapping, upscaling), windows cleared because no camera
// drew into them, and frame submissions. Shared atomics, so the main world
// can read what the render thread counts; each system counts only while the
// resource exists.

#include <atomic>
#include <cstdint>
#include <memory>

namespace kelvo::render {

struct CorePassCounts {
  struct Counts {
    std::atomic<std::uint64_t> frames{0}, views{0}, opaque{0}, tonemapping{0}, upscaling{0}, no_camera_clears{0},
        submissions{0};
    // Skybox draws, prepass passes (early, late, deferred), prepass depth
    // copies and background motion-vector draws.
    std::atomic<std::uint64_t> skybox{0}, early_prepass{0}, late_prepass{0}, depth_copies{0},
        background_motion_vectors{0}, deferred_prepass{0};
    // Transparent 3D passes recorded and views skipped for an empty phase;
    // 2D views whose opaque pass ran; the most OIT cameras of one frame.
    std::atomic<std::uint64_t> transparent_3d{0}, transparent_3d_empty{0}, views_2d{0}, oit_cameras{0};
  };
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();
};

}  // namespace kelvo::render
