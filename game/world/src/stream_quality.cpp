/*
 * Condenses the quality controller's current state and the device's capabilities into one plain
 * value for streaming.
 */
#include "kelvo/game/world/stream_quality.hpp"

namespace kelvo::game::world {

bool is_low_end_device(const engine::DeviceCapabilities& caps) {
  // A device that is not Present is not called low-end. A limit of 4095 is low-end; 4096 is not,
  // provided compute shaders exist.
  return caps.state == engine::DeviceState::Present && (caps.max_texture_dimension_2d <= 4095 || !caps.compute_shaders);
}

StreamQuality stream_quality(const engine::DynamicQualityController& controller,
                             const engine::DeviceCapabilities* caps) {
  const engine::QualitySettings& applied = controller.applied();
  StreamQuality q;
  q.tier = controller.tier();
  q.selection = static_cast<std::uint8_t>(controller.selection());
  q.pressure_scale = controller.pressure_scale();
  q.stream_budget = applied.budget_bytes_per_frame;
  q.load_slots = applied.budget_slots;
  q.low_end = caps != nullptr && is_low_end_device(*caps);
  return q;
}

}  // namespace kelvo::game::world
