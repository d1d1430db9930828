#pragma once
// The game's embedded material shaders ("vehicle_surface.wesl",
// "ray_surface.wesl", "windows-native.wesl") and the kelvo_game modules of
// pure functions they import ("kelvo_game/city_radiance.wesl", ...), which
// use only built-ins so each runs on its own under the shader executor and
// as a compute kernel.

#include <span>
#include <string_view>

#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::game::shaders {

// Every embedded file, sorted by path.
std::span<const render::EmbeddedShader> material_shader_library();

// The text of one embedded file; a path that is not embedded stops the
// program (a build mistake).
std::string_view material_shader_source(std::string_view path);

}  // namespace kelvo::game::shaders
