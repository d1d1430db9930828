/*
 * Fills the app's type registry when the plugin is built, through register_lit_settings plus one
 * direct registration for DefaultOpaqueRendererMethod.
 */
#include "kelvo/lit_renderer/settings/lit_settings_plugin.hpp"

#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::lit_renderer {

void LitSettingsPlugin::build(fw::App& app) {
  fw::TypeRegistry& registry = app.type_registry();
  register_lit_settings(registry);
  registry.register_type<DefaultOpaqueRendererMethod>();
}

}  // namespace kelvo::lit_renderer
