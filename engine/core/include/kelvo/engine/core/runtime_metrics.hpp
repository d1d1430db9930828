#pragma once
// Frame-time figures for the HUD status, kept by `record_frame_metrics`.

#include <cstdint>

#include "kelvo/engine/core/dynamic_quality_controller.hpp"

namespace kelvo::engine {

struct RuntimeMetrics {
  std::uint64_t frames = 0;           // frames with a usable frame time
  std::uint64_t quality_changes = 0;  // frames on which the controller changed the settings
  float frame_ms = 0.0f;
  float mean_frame_ms = 0.0f;
  float frame_ms_variance = 0.0f;  // never negative
};

// One frame of `record_frame_metrics`: feeds the controller the frame's delta
// and refreshes the metrics. Returns true when the controller's settings
// changed (the caller marks the controller resource changed only then).
bool record_frame_metrics_step(float delta_secs, DynamicQualityController& controller, RuntimeMetrics& metrics);

}  // namespace kelvo::engine
