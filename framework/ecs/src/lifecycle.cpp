/*
 * Packs kind above id: kind 2, id 5 gives 0x200000005.
 */
#include "fw/ecs/lifecycle.hpp"

namespace fw::detail {

std::uint64_t lifecycle_key(LifecycleKind kind, ComponentId id) noexcept {
  return (std::uint64_t{static_cast<std::uint8_t>(kind)} << 32) | id.value;
}

}  // namespace fw::detail
