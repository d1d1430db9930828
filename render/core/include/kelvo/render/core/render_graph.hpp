#pragma once
// The render world's frame end: render_system runs the RenderGraph schedule
// (where passes record and submit), submits one more command buffer for
// screenshot and read-back copies, and presents every window that received
// an image this frame.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "fw/ecs/entity.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/gpu_api/surface.hpp"

namespace kelvo::render {

struct RenderGraph {};
enum class RenderGraphSystems : std::uint8_t { Begin, Render, Submit, Finish };

// The RenderGraph schedule with its four sets chained.
fw::Schedule render_graph_schedule();

// Render-world window record (the fields presentation reads).
struct ExtractedWindow {
  std::shared_ptr<std::optional<gpu_api::SurfaceTexture>> swap_chain_texture =
      std::make_shared<std::optional<gpu_api::SurfaceTexture>>();
  bool needs_initial_present = true;
};

struct NormalizedRenderTarget {
  enum class Kind : std::uint8_t { Window, Image, TextureView };
  Kind kind = Kind::Window;
  fw::Entity window;  // the window's render-world entity, Window only
};

// Render-world camera record: what presentation and the per-view passes
// read of a camera.
struct ExtractedCamera {
  std::optional<NormalizedRenderTarget> target;
  std::optional<fw::UVec2> physical_viewport_size;
  std::optional<fw::UVec2> physical_target_size;
  std::optional<fw::Viewport> viewport;  // the camera's own setting, unchanged
  std::int64_t order = 0;
  fw::CameraOutputMode output_mode{};
  // Position among the sorted active cameras drawing to the same target
  // (0 for the first); the first overwrites, later ones blend over it.
  std::size_t index_on_target = 0;
  float exposure = 1.0f;
  bool hdr = false;  // the camera carries the HDR marker
};

// Exclusive system of the Render set.
void render_system(fw::World& world);

}  // namespace kelvo::render
