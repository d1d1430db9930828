/*
 * Registers the blit shader's text as an embedded asset, then schedules the start-up systems that
 * insert the empty pipeline cache and the BlitPipeline resource in the render world.
 */
#include "kelvo/render_passes/blit/blit_plugin.hpp"

#include <cstring>
#include <string>

#include "fw/asset/embedded.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render_passes/blit/blit_pipeline.hpp"

namespace kelvo::render_passes {

void BlitPlugin::build(fw::App& app) {
  // The registry must already be in the main world, so the asset plugin has to be added first.
  const auto& registry = app.world().resource<fw::EmbeddedAssetRegistry>();
  for (const render::EmbeddedShader& m : blit_shader_library()) {
    std::vector<std::byte> bytes(m.text.size());
    // An empty vector's data() may be null, which memcpy does not accept even for zero bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), m.text.data(), m.text.size());
    registry.insert_asset(std::string(m.path), std::move(bytes));
  }
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // Without a render sub-application the shader stays registered and nothing else is set up.
  if (!sub) return;
  // The empty cache conflicts with nothing that matters at start-up.
  sub->add_systems(render::RenderStartup{},
                   fw::SystemConfigs(fw::system("volmar_core_pipeline::blit::insert_specialized_pipelines",
                                                [](fw::World& w) { w.insert_resource(BlitPipelines{}); }))
                       .ambiguous_with_all());
  sub->add_systems(render::RenderStartup{}, fw::system("volmar_core_pipeline::blit::init_blit_pipeline", &init_blit_pipeline));
}

}  // namespace kelvo::render_passes
