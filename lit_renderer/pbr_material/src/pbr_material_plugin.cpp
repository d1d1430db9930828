/*
 * One build call readies the app for StandardMaterial assets and for the fallback method that Auto
 * materials resolve to.
 */
#include "kelvo/lit_renderer/pbr_material_plugin.hpp"

#include "fw/asset/asset_plugin.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::lit_renderer {

void PbrMaterialPlugin::build(fw::App& app) {
  fw::init_asset<StandardMaterial>(app);
  app.init_resource<DefaultOpaqueRendererMethod>();
}

}  // namespace kelvo::lit_renderer
