#pragma once
// The "graphics" object of the status report: defaults, effective options
// and what the device and lighting path support.

#include "kelvo/game/hud/json_value.hpp"
#include "kelvo/game/state/graphics_options.hpp"

namespace kelvo::game::hud {

// The eleven options under their JSON keys.
JsonValue options_json(const graphics::GraphicsOptions& options);
// {"defaults", "effective", "supported"}.
JsonValue graphics_status(const graphics::SceneGraphics& scene);

}  // namespace kelvo::game::hud
