#pragma once
// TonemappingPlugin, main-world part: registers the table bindings and the
// pass's fragment shader as embedded modules (the bindings loaded and kept),
// makes the three built-in table images unless TonemappingLuts is already
// there, adds the extraction of the tables and of each camera's method and
// dither, and warns about cameras whose method makes their dither or grading
// ineffective. With a render sub-application it makes TonemappingPipeline
// at "RenderStartup" (the render world needs FullscreenShader by then) and
// gives every view its pipeline in the Prepare set of each frame.

#include <span>

#include "fw/app/app.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"
#include "kelvo/render/view/color_grading.hpp"
#include "kelvo/render/view/tonemapping.hpp"

namespace kelvo::render_passes {

// The modules under "volmar_core_pipeline/": tonemapping.wesl (the library
// every tonemapping shader imports) and tonemapping/lut_bindings.wesl,
// tonemapping/tonemapping_frag.wesl.
std::span<const render::EmbeddedShader> tonemapping_shader_library();

// Only tonemapping.wesl: what the core pipeline's start-up registers and
// loads for every importer (the plugin handles its two other modules).
std::span<const render::EmbeddedShader> tonemapping_library_module();

inline constexpr std::string_view TONEMAPPING_LIBRARY_PATH = "volmar_core_pipeline/tonemapping.wesl";
inline constexpr std::string_view TONEMAPPING_LUT_BINDINGS_PATH = "volmar_core_pipeline/tonemapping/lut_bindings.wesl";
inline constexpr std::string_view TONEMAPPING_FRAGMENT_PATH = "volmar_core_pipeline/tonemapping/tonemapping_frag.wesl";

class TonemappingPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override { return "volmar_core_pipeline::tonemapping::TonemappingPlugin"; }
};

// PostUpdate: for cameras whose Tonemapping, DebandDither or ColorGrading was
// added or changed and whose method is None, warns when dithering is on and
// when the grading differs from the default (each on its own).
void warn_tonemapping_none_conflicts(
    fw::Query<std::tuple<fw::Entity, const render::Tonemapping&, fw::Option<const render::DebandDither&>,
                         fw::Option<const render::ColorGrading&>, fw::Option<const fw::Name&>>,
              std::tuple<fw::With<fw::Camera>, fw::Or<fw::Changed<render::Tonemapping>, fw::Changed<render::DebandDither>,
                                                       fw::Changed<render::ColorGrading>>>>
        cameras);

}  // namespace kelvo::render_passes
