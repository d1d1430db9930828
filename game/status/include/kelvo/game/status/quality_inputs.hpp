#pragma once
// What the quality and render keys of the status report read: the quality
// controller, the player's selection, the device, frame metrics, what the
// engine applied and the graphics in effect.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/engine/core/gpu_duration_metrics.hpp"
#include "kelvo/engine/core/quality_profile.hpp"
#include "kelvo/game/scene_look/scene_presets.hpp"
#include "kelvo/game/state/graphics_options.hpp"

namespace kelvo::game::status {

// The defaults are the owners' start values (a controller, selection and
// device record as first made), so a missing owner reads as a new one.
struct QualityInputs {
  engine::QualityProfile active_tier = engine::DynamicQualityController{}.applied().profile;  // the controller's applied tier
  engine::QualityProfile controller_selection = engine::DynamicQualityController{}.selection();
  float detail_factor = 1.0f;  // 1.0 normally, 0.5 from the second pressure step on
  std::string reason = std::string(engine::DynamicQualityController{}.reason());  // the controller's reason text
  engine::QualityProfile quality_mode = QualitySelection{}.profile;  // the player's selection
  std::string adapter;
  std::uint32_t device_limit = engine::DeviceCapabilities{}.max_texture_dimension_2d;  // largest 2D texture side
  bool compute_shaders = false;
  bool device_detected = false;
  engine::GpuBackend backend = engine::DeviceCapabilities{}.backend;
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
