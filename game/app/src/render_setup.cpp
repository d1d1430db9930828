#include "kelvo/game/app/render_setup.hpp"

#include <string>

namespace kelvo::game::app {

render::WebvaneSettings game_render_settings(render::WebvaneSettings base, LightingFlags flags) {
  base.power_preference = gpu_core::PowerPreference::HighPerformance;
  // Nothing in the game reads the GPU core's call log; kept, it formats a
  // line for every command the render thread submits.
  base.call_log_lines = 0;
  if (flags.path_wanted()) base.backends = gpu_core::backend_bit(gpu_core::BackendKind::Vulkan);
  return base;
}

float target_frame_rate(LightingFlags flags) { return flags.path_wanted() ? 60.0f : 120.0f; }

std::string backends_text(const std::optional<std::uint32_t>& backends) {
  if (!backends) return "default";
  if (*backends == gpu_core::ALL_BACKENDS_MASK) return "all";
  std::string out;
  for (std::uint32_t k = 0; k < 6; ++k) {
    if ((*backends & (1u << k)) == 0) continue;
    if (!out.empty()) out += "+";
    out += gpu_core::backend_name(static_cast<gpu_core::BackendKind>(k));
  }
  return out.empty() ? "none" : out;
}

}  // namespace kelvo::game::app
