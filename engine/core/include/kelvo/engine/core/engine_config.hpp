#pragma once
// The engine's start-up configuration. An application may insert its own
// before adding the engine plugin; the plugin only inserts this default.

#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"

namespace kelvo::engine {

struct EngineConfig {
  double fixed_update_hz = 60.0;  // finite, 15..240 inclusive
  float target_fps = 60.0f;       // finite, 15..240 inclusive; budget = 1000 / target_fps ms
  QualityProfile quality = QualityProfile::Auto;  // one of the five profiles
};

// What the start-up step decided: the configuration itself when both rates
// are valid and `quality` is a profile, else the defaults as a whole (with one warning
// "invalid EngineConfig; using defaults"). The configuration is never changed.
struct EngineStartup {
  EngineConfig effective;
  DynamicQualityController controller;
  double fixed_timestep_secs = 1.0 / 60.0;
};

bool engine_config_valid(const EngineConfig& config);
EngineStartup apply_engine_config_step(const EngineConfig& config, const DeviceCapabilities& caps);

}  // namespace kelvo::engine
