#pragma once
// Takes the town hall into an application: the firework score (read,
// checked and converted while the plugin builds, so a bad built-in score
// stops the program before the first frame), the wall clock, the clock
// faces and show fixtures at start-up, and every frame the clock and the
// show. The show skips frames until a game camera exists.
//
// Needs the asset plugin with the mesh and image stores, the standard
// material's store (PbrPlugin), Weather and the graphics settings
// (SceneGraphics); add them first.

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"

namespace kelvo::game {

class TownHallPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
};

}  // namespace kelvo::game
