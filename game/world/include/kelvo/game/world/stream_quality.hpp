#pragma once
// The figures of the engine's quality state that set the city streaming's
// reach and budgets, read once per system run.

#include <cstdint>

#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"

namespace kelvo::game::world {

struct StreamQuality {
  std::uint8_t tier = 1;       // 0 lowest .. 3 highest, the tier in effect
  std::uint8_t selection = 4;  // the chosen tier 0..3, 4 automatic
  float pressure_scale = 1.0f;  // 0.5 from the second pressure step on
  std::uint64_t stream_budget = 8388608;  // streaming upload bytes per frame
  std::uint64_t load_slots = 4;           // streaming loads at once
  bool low_end = false;  // a discovered device too weak for any tier above 0
};

inline constexpr std::uint8_t AUTOMATIC_SELECTION = 4;

// `caps` may be null (no device discovery in the program): not low-end.
StreamQuality stream_quality(const engine::DynamicQualityController& controller,
                             const engine::DeviceCapabilities* caps);

// The low-end device test: a device was discovered and its largest 2D
// texture is below 4096 or it lacks compute shaders.
bool is_low_end_device(const engine::DeviceCapabilities& caps);

}  // namespace kelvo::game::world
