/*
 * Finds an embedded shader by comparing whole paths one by one; a miss ends the program, naming
 * the path.
 */
#include "kelvo/game/shaders/material_shaders.hpp"

#include <string>

#include "fw/core/fatal.hpp"

namespace kelvo::game::shaders {

std::string_view material_shader_source(std::string_view path) {
  for (const render::EmbeddedShader& s : material_shader_library())
    if (s.path == path) return s.text;
  fw::fatal("The game shader " + std::string(path) + " is not embedded");
}

}  // namespace kelvo::game::shaders
