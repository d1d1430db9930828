#pragma once
// Takes the scene look into an application: the Weather, QualitySelection
// and SceneSunlight resources at their defaults (existing ones are kept)
// and the presets system in the Update schedule.
//
// Needs the engine plugin's DynamicQualityController and DeviceCapabilities:
// add DrovanEnginePlugin first.

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"

namespace kelvo::game {

class SceneLookPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
};

}  // namespace kelvo::game
