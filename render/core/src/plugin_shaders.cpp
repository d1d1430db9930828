/*
 * Looks up a single embedded shader module by its exact path and returns it as a one-element view
 * into the generated table.
 */
#include "plugin_shaders.hpp"

#include <string>

#include "fw/core/fatal.hpp"

namespace kelvo::render {

std::span<const EmbeddedShader> render_core_plugin_shader(std::string_view path) {
  const auto table = render_core_plugin_shaders();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].path == path) return table.subspan(i, 1);
  fw::fatal("render core shader module missing from the build: " + std::string(path));
}

}  // namespace kelvo::render
