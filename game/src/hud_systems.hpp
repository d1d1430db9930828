#pragma once
// Wiring of the HUD link, the bridge and the graphics settings into the
// application: resources, and the systems in their schedules.

#include <vector>

#include "fw/app.hpp"
#include "kelvo/game/hud/bridge.hpp"
#include "kelvo/game/state/action_map.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/state/look_control.hpp"

namespace kelvo::game {

// How many HUD messages the bridge has taken (for the run summary).
struct HudCommandCount {
  std::uint64_t taken = 0;
};

// Starts the HUD link when KELVO_HUD_PORT and KELVO_HUD_TOKEN are valid and
// then adds the inbox and the bridge, which runs first in every frame and
// acts on the primary window, the window-loop settings and the window
// resize messages. Returns whether the link was set up.
bool add_hud_link(fw::App& app);

// GraphicsOverrides and SceneGraphics.
void add_graphics_settings(fw::App& app);
// The per-frame apply system ("kelvo::graphics::apply_graphics_options"):
// its inputs are the quality controller, the device capabilities, the
// start-up gate and the presence of NativeRaylit, each with its changes.
fw::SystemConfigs apply_graphics_options_system();

// The touch state look control keeps (the drive state comes with the player).
void add_action_map(fw::App& app);
// The action map at start-up ("kelvo::install_action_map": spawns the
// entity that carries the player's Controls) and look control every frame
// ("kelvo::look_control", on the first Controls; none before start-up).
fw::SystemConfigs install_action_map_system();
fw::SystemConfigs look_control_system();

// The game camera at start-up and the HUD status report every frame.
void add_status_report(fw::App& app);

}  // namespace kelvo::game
