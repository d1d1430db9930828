#pragma once
// Takes the scenery into an application: the view focus and venue room
// records (existing ones are kept), the river material type; at start-up
// the shared river material and the street lamp layout (no extra lamps
// until the world build makes that call with the city catalog's); every
// frame the river lighting, the window lights, the street lights and the
// street collider cells. The per-frame systems skip while the camera, the
// sun or the window sites are missing.
//
// Needs the asset plugin (for the material store) and the engine plugin
// (for the quality controller); add both first.

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"

namespace kelvo::game {

class SceneryPlugin : public fw::Plugin {
public:
  // Lays out the street lights at start-up. The game's world build lays
  // them out itself (with the catalog's civic LEDs) and turns this off, so
  // the lamps are made once.
  bool lay_out_streets = true;

  void build(fw::App& app) override;
};

}  // namespace kelvo::game
