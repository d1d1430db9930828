/*
 * Wires tonemapping into the application: shader modules, table images, extraction to the render
 * world, a diagnostic for cameras and the render-side systems. Main-world set-up always runs,
 * while the render part is added only if a render sub-application exists when the plugin is built.
 * There, start-up systems insert the pipeline map and the pipeline resource that the per-frame
 * Prepare system takes as parameters.
 */
#include "kelvo/render_passes/tonemapping/tonemapping_plugin.hpp"

#include <cstring>
#include <string>

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/embedded.hpp"
#include "kelvo/render/shader/embedded_store.hpp"
#include "fw/core/log.hpp"
#include "fw/extract/extract.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pipeline.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_luts.hpp"
#include "kelvo/render_passes/tonemapping/view_tonemapping_pipeline.hpp"

namespace kelvo::render_passes {
namespace {

constexpr std::string_view LOG_TARGET = "volmar_core_pipeline::tonemapping";

// Finds a module by its exact path and stops the program if the build does not contain it. The
// loop variable must stay a reference: callers take the address of the result to form a
// one-element span, which would dangle if it pointed at a local copy.
const render::EmbeddedShader& library_module(std::string_view path) {
  for (const auto& m : tonemapping_shader_library())
    if (m.path == path) return m;
  fw::fatal("tonemapping shader module missing from the build: " + std::string(path));
}

// Falls back to the entity's id, so a warning can still be traced to a camera without a name.
std::string camera_name(fw::Entity e, fw::Option<const fw::Name&> name) {
  return name ? name->as_str() : fw::to_string(e);
}

}  // namespace

std::span<const render::EmbeddedShader> tonemapping_library_module() {
  return std::span(&library_module(TONEMAPPING_LIBRARY_PATH), 1);
}

void TonemappingPlugin::build(fw::App& app) {
  // The table bindings are imported by every table method: loaded now and
  // kept for the program's life. The fragment shader is loaded by the
  // pipeline when it is made.
  render::load_shader_library(app, std::span(&library_module(TONEMAPPING_LUT_BINDINGS_PATH), 1));
  // Stored only, under the path that make_tonemapping_pipeline later loads.
  render::store_embedded_shader(app, library_module(TONEMAPPING_FRAGMENT_PATH));

  // An application can supply its own tables by inserting TonemappingLuts before this plugin is
  // built; the built-in ones are then not even decoded. Otherwise the image asset collection must
  // already exist, since the new images are added to it.
  if (!app.world().contains_resource<TonemappingLuts>()) {
    auto& images = app.world().resource_mut<fw::Assets<fw::Image>>().write();
    auto make = [&](BuiltinLut table) {
      return images.add(setup_tonemapping_lut_image(builtin_lut_bytes(table), fw::ImageFormat::Ktx2));
    };
    TonemappingLuts luts;
    luts.blender_filmic = make(BuiltinLut::BlenderFilmic);
    luts.agx = make(BuiltinLut::Agx);
    luts.tony_mc_mapface = make(BuiltinLut::TonyMcMapface);
    app.insert_resource(std::move(luts));
  }

  // Copies the table handles to the render world, where the pass looks up their GPU images. The
  // two component plugins below do the same for each camera's method and dither, from which the
  // view keys are made.
  app.add_plugins(fw::ExtractResourcePlugin<TonemappingLuts>{});
  app.add_plugins(fw::ExtractComponentPlugin<render::Tonemapping>{});
  app.add_plugins(fw::ExtractComponentPlugin<render::DebandDither>{});
  app.add_systems(fw::PostUpdate{},
                  fw::system("volmar_core_pipeline::tonemapping::warn_tonemapping_none_conflicts",
                             &warn_tonemapping_none_conflicts));

  // The render world makes the pipeline resource once its device exists,
  // then gives every view its pipeline each frame.
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // Without a render sub-application there is nothing left to set up; the tables and the camera
  // warnings above still work.
  if (!sub) return;
  // Starts with an empty map that fills as views bring new keys. The system depends on no other
  // resource, so its order among the start-up systems is declared irrelevant.
  sub->add_systems(render::RenderStartup{},
                   fw::SystemConfigs(fw::system("volmar_core_pipeline::tonemapping::insert_specialized_pipelines",
                                                [](fw::World& w) { w.insert_resource(TonemappingPipelines{}); }))
                       .ambiguous_with_all());
  // Runs at start-up rather than in build because it reads the RenderDevice, which need not exist
  // while plugins are still being added.
  sub->add_systems(render::RenderStartup{},
                   fw::system("volmar_core_pipeline::tonemapping::init_tonemapping_pipeline", &init_tonemapping_pipeline));
  // Both resources inserted at start-up must be present by the time this first runs.
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_core_pipeline::tonemapping::prepare_view_tonemapping_pipelines",
                                                &prepare_view_tonemapping_pipelines))
                       .in_set(render::RenderSystems::Prepare));
}

// The change filter keeps this from repeating every frame: a camera is looked at again only after
// one of the three components is added or changed.
void warn_tonemapping_none_conflicts(
    fw::Query<std::tuple<fw::Entity, const render::Tonemapping&, fw::Option<const render::DebandDither&>,
                         fw::Option<const render::ColorGrading&>, fw::Option<const fw::Name&>>,
              std::tuple<fw::With<fw::Camera>, fw::Or<fw::Changed<render::Tonemapping>, fw::Changed<render::DebandDither>,
                                                       fw::Changed<render::ColorGrading>>>>
        cameras) {
  cameras.for_each([](fw::Entity e, const render::Tonemapping& method, fw::Option<const render::DebandDither&> dither,
                      fw::Option<const render::ColorGrading&> grading, fw::Option<const fw::Name&> name) {
    // With None the pass returns before drawing, so neither dither nor grading from its shader
    // reaches the image. Linear applies no curve but still runs the pass, hence the advice in both
    // messages.
    if (method != render::Tonemapping::None) return;
    // An absent component gives no warning. The two checks are independent, so a camera with
    // dithering on and a changed grading gets both messages.
    if (dither && *dither == render::DebandDither::Enabled) {
      FW_WARN(LOG_TARGET,
              "Camera {} has `Tonemapping::None` with `DebandDither::Enabled`, so dithering has no effect. Use "
              "`Tonemapping::Linear` to keep dithering, or set `DebandDither::Disabled`.",
              camera_name(e, name));
    }
    if (grading && !render::is_default(*grading)) {
      FW_WARN(LOG_TARGET,
              "Camera {} has `Tonemapping::None` with a non-default `ColorGrading`, so color grading has no effect. "
              "Use `Tonemapping::Linear` to keep color grading, or set `ColorGrading::default()`.",
              camera_name(e, name));
    }
  });
}

}  // namespace kelvo::render_passes
