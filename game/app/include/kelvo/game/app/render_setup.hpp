#pragma once
// The render settings the game starts with, and what the command line's
// lighting flags change at start-up.

#include <cstdint>

#include "kelvo/game/scene_look/lighting_flags.hpp"
#include "kelvo/render/core/settings.hpp"

namespace kelvo::game::app {

// The game always asks for the high-performance adapter, whatever the
// graphics library's environment readers chose; a lighting flag narrows the
// back ends to Vulkan alone (the only one the ray-traced path targets).
render::WebvaneSettings game_render_settings(render::WebvaneSettings base, LightingFlags flags);

// Frames a second the engine aims for: 60 on the ray-traced path, else 120.
float target_frame_rate(LightingFlags flags);

// The back-end set as text ("all", "none" or names joined by "+").
std::string backends_text(const std::optional<std::uint32_t>& backends);

}  // namespace kelvo::game::app
