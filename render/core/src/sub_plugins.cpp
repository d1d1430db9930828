#include "kelvo/render/core/sub_plugins.hpp"
#include "kelvo/render/core/visibility_range.hpp"

#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/texture/fallback_image.hpp"

namespace kelvo::render {

void ViewPlugin::build(fw::App& app) { app.add_plugins(RenderVisibilityRangePlugin{}); }

void BatchingPlugin::build(fw::App& app) {
  if (fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>())) sub->insert_resource(BatchingDebugFlags{debug_flags});
}

void MaterialBindGroupPlugin::build(fw::App& app) {
  if (fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>()))
    sub->add_systems(RenderStartup{},
                     fw::system("volmar_render::create_fallback_samplers_and_buffer", &create_fallback_samplers_and_buffer));
}

}  // namespace kelvo::render
