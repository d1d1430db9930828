/*
 * Registers the medium asset store, then the machinery that prepares its GPU form, and last the
 * start-up system that makes the shared sampler.
 */
#include "kelvo/lit_renderer/medium/scattering_medium_plugin.hpp"

#include "fw/asset/asset_plugin.hpp"
#include "kelvo/lit_renderer/medium/scattering_medium_sampler.hpp"
#include "kelvo/lit_renderer/medium/gpu_scattering_medium.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_plugin.hpp"

namespace kelvo::lit_renderer {

void ScatteringMediumPlugin::build(fw::App& app) {
  fw::init_asset<fw::ScatteringMedium>(app);
  app.add_plugins(render::RenderAssetPlugin<GpuScatteringMedium>{});
  // The pointer is null without a render sub-application; the sampler system is then skipped,
  // while the two registrations above stay.
  if (fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>()))
    sub->add_systems(render::RenderStartup{}, fw::system("volmar_pbr::medium::init_scattering_medium_sampler",
                                                         &init_scattering_medium_sampler));
}

}  // namespace kelvo::lit_renderer
