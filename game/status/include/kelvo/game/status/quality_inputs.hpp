#pragma once
// What the quality and render keys of the status report read: the quality
// controller, the player's selection, the device, frame metrics, what the
// engine applied and the graphics in effect.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/engine/core/gpu_duration_metrics.hpp"
#include "kelvo/engine/core/quality_profile.hpp"
#include "kelvo/game/state/graphics_options.hpp"

namespace kelvo::game::status {

struct QualityInputs {
  engine::QualityProfile active_tier = engine::QualityProfile::Eco;  // the controller's applied tier
  engine::QualityProfile controller_selection = engine::QualityProfile::Eco;
  float detail_factor = 0.0f;  // 1.0 normally, 0.5 from the second pressure step on
  std::string reason;          // the controller's reason text
  engine::QualityProfile quality_mode = engine::QualityProfile::Eco;  // the player's selection
  std::string adapter;
  std::uint32_t device_limit = 0;  // largest 2D texture side
  bool compute_shaders = false;
  bool device_detected = false;
  engine::GpuBackend backend = engine::GpuBackend::Dx12;
  float frame_ms = 0.0f;
  std::optional<float> render_scale;
  std::optional<std::uint32_t> shadow_map_size;
  std::optional<float> shadow_distance;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> render_size;  // width, height
  engine::GpuTimingSupport gpu_timestamps = engine::GpuTimingSupport::NoDevice;
  std::uint32_t frame_counter = 0;
  graphics::SceneGraphics scene;
};

}  // namespace kelvo::game::status
