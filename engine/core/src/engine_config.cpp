/*
 * Checks the engine configuration and derives the startup state from it: the configuration in
 * effect, a quality controller and the fixed timestep.
 */
#include "kelvo/engine/core/engine_config.hpp"

#include <cmath>

#include "fw/core/log.hpp"

namespace kelvo::engine {

namespace {

template <class T>
bool rate_valid(T hz) {
  return std::isfinite(hz) && hz >= T(15) && hz <= T(240);
}

}  // namespace

bool engine_config_valid(const EngineConfig& config) {
  return rate_valid(config.target_fps) && rate_valid(config.fixed_update_hz) && is_known_profile(config.quality);
}

EngineStartup apply_engine_config_step(const EngineConfig& config, const DeviceCapabilities& caps) {
  EngineConfig chosen = config;
  if (!engine_config_valid(config)) {
    // One bad field discards the whole configuration, valid fields included. The range check also
    // keeps the division below away from zero.
    chosen = EngineConfig{};
    FW_WARN("drovan_engine", "invalid EngineConfig; using defaults");
  }
  return EngineStartup{
      .effective = chosen,
      .controller = DynamicQualityController(chosen.quality, caps.recommended_profile(), chosen.target_fps),
      .fixed_timestep_secs = 1.0 / chosen.fixed_update_hz,
  };
}

}  // namespace kelvo::engine
