#pragma once
// Read-back step of the render system. No read-back can be requested yet, so
// there is nothing to record.

#include "fw/ecs/world.hpp"
#include "kelvo/gpu_api/command_encoder.hpp"

namespace kelvo::render::gpu_readback {

inline void submit_readback_commands(fw::World&, gpu_api::CommandEncoder&) {}

}  // namespace kelvo::render::gpu_readback
