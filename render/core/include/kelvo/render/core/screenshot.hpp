#pragma once
// Screenshot steps of the render system. No screenshot can be requested yet,
// so both steps have nothing to record or deliver.

#include "fw/ecs/world.hpp"
#include "kelvo/gpu_api/command_encoder.hpp"

namespace kelvo::render::screenshot {

inline void submit_screenshot_commands(fw::World&, gpu_api::CommandEncoder&) {}
inline void collect_screenshots(fw::World&) {}

}  // namespace kelvo::render::screenshot
