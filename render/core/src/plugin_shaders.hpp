#pragma once
// The modules the render core's sub-plugins load, compiled from this module's
// shaders folder.

#include <span>
#include <string_view>

#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::render {

// The whole table (generated).
std::span<const EmbeddedShader> render_core_plugin_shaders();
// The one module at `path` ("volmar_render/globals.wesl"); fatal when the
// build left it out.
std::span<const EmbeddedShader> render_core_plugin_shader(std::string_view path);

}  // namespace kelvo::render
