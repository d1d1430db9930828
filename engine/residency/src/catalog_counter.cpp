#include "catalog_counter.hpp"

#include <limits>

namespace kelvo::engine::residency::detail {

std::optional<std::uint64_t> take_catalog_identity(std::atomic<std::uint64_t>& counter) {
  std::uint64_t current = counter.load(std::memory_order_relaxed);
  for (;;) {
    if (current == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    // On failure `current` is reloaded with the value another thread left.
    if (counter.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
      return current;
    }
  }
}

std::atomic<std::uint64_t>& process_catalog_counter() {
  static std::atomic<std::uint64_t> counter{1};
  return counter;
}

}  // namespace kelvo::engine::residency::detail
