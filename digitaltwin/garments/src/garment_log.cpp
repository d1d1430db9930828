#include "garment_log.hpp"

#include <array>
#include <atomic>
#include <cstdio>

namespace kelvo::garments::detail {

namespace {
// One latch per key; keys are small (garment kinds and a catch-all).
std::array<std::atomic<bool>, 16> g_logged{};
}  // namespace

void log_warn_once(int key, std::string_view message) {
  const auto slot = static_cast<std::size_t>(key < 0 || key >= 16 ? 15 : key);
  if (g_logged[slot].exchange(true)) return;
  std::fprintf(stderr, "WARN garments: %.*s\n", static_cast<int>(message.size()), message.data());
}

}  // namespace kelvo::garments::detail
