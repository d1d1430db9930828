#include "kelvo/lit_renderer/settings/lit_settings_plugin.hpp"

#include "fw/reflect/app_type_registry.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::lit_renderer {

void LitSettingsPlugin::build(fw::App& app) {
  if (!app.world().contains_resource<fw::AppTypeRegistry>()) app.insert_resource(fw::AppTypeRegistry{});
  fw::TypeRegistry& registry = *app.world().resource<fw::AppTypeRegistry>();
  register_lit_settings(registry);
  registry.register_type<DefaultOpaqueRendererMethod>();
}

}  // namespace kelvo::lit_renderer
