#pragma once
// HumanHairPlugin: registers the hair material with the lit renderer
// (MaterialPlugin of HairMaterial, default settings), so hair cards, the
// scalp shell and wardrobe hair meshes are prepared and drawn, and adds the
// hair-card chain detach_hair -> attach_hair -> update_hair_cards to
// PostUpdate, after the guide simulation set Simulate and before transform
// propagation (hair_cards.hpp). Without a render sub-app only the material
// asset and its main-world systems are registered. Unique; no finish or
// cleanup step. Needs the mesh and image stores and Time before the first
// update.
//
// Adding it after the application finished or cleaned up its plugins stops
// the program with the framework's message.

#include <string>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"

namespace kelvo::digitaltwin::hair {

inline constexpr const char* HUMAN_HAIR_PLUGIN_NAME = "drovan_digitaltwin::hair::HumanHairPlugin";

class HumanHairPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return HUMAN_HAIR_PLUGIN_NAME; }
};

}  // namespace kelvo::digitaltwin::hair
