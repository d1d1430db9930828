/*
 * Splits each table path at its first slash into library and file, then registers the text in the
 * module set.
 */
#include "kelvo/render/shader/library_modules.hpp"

#include <string>

#include "fw/core/fatal.hpp"

namespace kelvo::render {

void add_library_modules(gpu_core::shader::ModuleSet& set, std::span<const EmbeddedShader> modules) {
  for (const EmbeddedShader& m : modules) {
    const auto slash = m.path.find('/');
    // Refuses "a.wesl", "/a.wesl" and "a/", where one half would be empty.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == m.path.size()) {
      fw::fatal("shader library module '" + std::string(m.path) + "' has no library folder");
    }
    set.add(m.path.substr(0, slash), m.path.substr(slash + 1), std::string(m.text));
  }
}

}  // namespace kelvo::render
