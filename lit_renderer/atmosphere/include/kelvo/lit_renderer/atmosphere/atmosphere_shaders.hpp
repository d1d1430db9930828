#pragma once
// The atmosphere's WESL sources in the lit library `volmar_pbr`, folder
// "atmosphere": the four library modules (types, bindings, functions,
// bruneton_functions), the four lookup-table compute entries, the sky pass
// "render_sky.wesl" and the sky probe "environment.wesl", each entry
// named `main`. The library imports the lit library's light block and
// the render core's view and maths modules, so a device that compiles them
// holds those libraries and the light limits too.

#include <span>

#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::lit_renderer {

std::span<const render::EmbeddedShader> atmosphere_shader_library();

inline constexpr const char* TRANSMITTANCE_LUT_SHADER = "volmar_pbr/atmosphere/transmittance_lut.wesl";
inline constexpr const char* MULTISCATTERING_LUT_SHADER = "volmar_pbr/atmosphere/multiscattering_lut.wesl";
inline constexpr const char* SKY_VIEW_LUT_SHADER = "volmar_pbr/atmosphere/sky_view_lut.wesl";
inline constexpr const char* AERIAL_VIEW_LUT_SHADER = "volmar_pbr/atmosphere/aerial_view_lut.wesl";
inline constexpr const char* ENVIRONMENT_SHADER = "volmar_pbr/atmosphere/environment.wesl";

}  // namespace kelvo::lit_renderer
