#include "kelvo/digitaltwin/human_hair/human_hair_plugin.hpp"

#include "kelvo/digitaltwin/human_hair/hair_material_type.hpp"
#include "kelvo/lit_renderer/plugin/material_plugin.hpp"

namespace kelvo::digitaltwin::hair {

void HumanHairPlugin::build(fw::App& app) { app.add_plugins(lit_renderer::MaterialPlugin<HairMaterial>{}); }

}  // namespace kelvo::digitaltwin::hair
