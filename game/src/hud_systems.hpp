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

// STAND-IN for the framework's primary window, window-loop settings and
// window-resized messages (the window module is not built yet): the bridge
// writes here what it would write there.
struct HudWindowState {
  hud::BridgeWindow window;
  hud::BridgeLoopSettings loop;
  std::vector<hud::WindowResized> resized;
};

// STAND-IN for the quality controller, device capabilities and start-up
// gate the graphics settings read (their wiring into the graphics settings
// comes with application assembly). A change of this resource counts as a
// change of those inputs. Its `raylit_installed` is ignored: the presence
// of NativeRaylit decides it.
struct GraphicsSources {
  graphics::GraphicsInputs inputs;
};

// How many HUD messages the bridge has taken (for the run summary).
struct HudCommandCount {
  std::uint64_t taken = 0;
};

// Starts the HUD link when KELVO_HUD_PORT and KELVO_HUD_TOKEN are valid and
// then adds the inbox and the bridge, which runs first in every frame.
// Returns whether the link was set up.
bool add_hud_link(fw::App& app, std::uint32_t surface_width, std::uint32_t surface_height);

// GraphicsOverrides, SceneGraphics and the inputs of the graphics settings.
void add_graphics_settings(fw::App& app);
// The per-frame apply system ("kelvo::graphics::apply_graphics_options").
fw::SystemConfigs apply_graphics_options_system();

// STAND-IN for the controls layer's `Controls` resource: the installed
// action map and the values look control takes from it.
struct ControlsStandIn {
  ActionBindings map;
  LookControls look;
};
// STAND-IN for the player's drive state (owned by the player controller,
// not built yet): the fields look control keeps.
struct DriveStandIn {
  LookDrive look;
};

// The resources look control writes.
void add_action_map(fw::App& app);
// The action map at start-up ("kelvo::install_action_map") and look control
// every frame ("kelvo::look_control").
fw::SystemConfigs install_action_map_system();
fw::SystemConfigs look_control_system();

// The game camera at start-up and the HUD status report every frame.
void add_status_report(fw::App& app);

}  // namespace kelvo::game
