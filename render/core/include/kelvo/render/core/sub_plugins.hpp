#pragma once
// The render plugin's sub-plugins whose modules are not built yet: each is
// its own unique plugin with only its configuration, so the render plugin's
// order and duplicate checks hold today and the modules fill in the rest.

#include <cstdint>

#include "fw/app/app.hpp"

namespace kelvo::render {

struct WindowRenderPlugin : fw::Plugin {
  void build(fw::App&) override {}
};
struct CameraPlugin : fw::Plugin {
  void build(fw::App&) override {}
};
// So far: the visibility-range table (RenderVisibilityRangePlugin).
struct ViewPlugin : fw::Plugin {
  void build(fw::App& app) override;
};
struct GlobalsPlugin : fw::Plugin {
  void build(fw::App&) override {}
};

// Render-world resource: the batching debug flags.
struct BatchingDebugFlags {
  std::uint8_t flags = 0;
};
struct BatchingPlugin : fw::Plugin {
  std::uint8_t debug_flags = 0;
  void build(fw::App& app) override;
};
struct StoragePlugin : fw::Plugin {
  void build(fw::App&) override {}
};
struct GpuReadbackPlugin : fw::Plugin {
  // Frames a read-back buffer may stay idle in the pool before release.
  std::uint32_t max_unused_frames = 10;
  void build(fw::App&) override {}
};
struct OcclusionCullingPlugin : fw::Plugin {
  void build(fw::App&) override {}
};
struct SparseBufferPlugin : fw::Plugin {
  void build(fw::App&) override {}
};
// Adds the fallback samplers and buffer to the render world's start-up.
struct MaterialBindGroupPlugin : fw::Plugin {
  void build(fw::App& app) override;
};

}  // namespace kelvo::render
