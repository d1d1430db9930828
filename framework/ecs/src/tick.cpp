/*
 * Raises a column's and its chunk's summary ticks together.
 */
#include "fw/ecs/tick.hpp"

namespace fw {

void raise_summaries(Tick* column, Tick* chunk, Tick t, Tick now) noexcept {
  raise_summary(*column, t, now);
  raise_summary(*chunk, t, now);
}

}  // namespace fw
