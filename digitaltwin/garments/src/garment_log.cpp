#include "garment_log.hpp"

#include <array>
#include <atomic>
#include <string>

#include "fw/core/log.hpp"

namespace kelvo::garments::detail {

namespace {
// One latch per key; keys are garment kinds and a catch-all, so a wardrobe
// rebuilding hundreds of garments logs each missing builder once.
std::array<std::atomic<bool>, 16> g_logged{};
}  // namespace

void log_warn_once(int key, std::string_view message) {
  const auto slot = static_cast<std::size_t>(key < 0 || key >= 16 ? 15 : key);
  if (g_logged[slot].exchange(true, std::memory_order_relaxed)) return;
  FW_WARN("kelvo::garments", "{}", std::string(message));
}

}  // namespace kelvo::garments::detail
