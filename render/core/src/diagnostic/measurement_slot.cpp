/*
 * Passes the newest measurement list through one locked slot, where a store replaces whatever was
 * not yet taken.
 */
#include "kelvo/render/core/diagnostic/measurement_slot.hpp"

namespace kelvo::render {

void RenderMeasurementSlot::store(RenderMeasurements list) const {
  // Declared outside the block so that the replaced list is destroyed after the lock is released.
  std::optional<RenderMeasurements> dropped;
  {
    auto guard = slot_->lock().expect("lock poisoned");
    dropped = std::exchange(*guard, std::move(list));
  }
}

std::optional<RenderMeasurements> RenderMeasurementSlot::take() const {
  auto locked = slot_->lock();
  if (locked.is_poisoned()) return std::nullopt;
  auto guard = std::move(locked).ignore_poison();
  return std::exchange(*guard, std::nullopt);
}

}  // namespace kelvo::render
