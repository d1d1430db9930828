#pragma once
// Puts embedded shader libraries into a preprocessor module set: a table path
// "volmar_pbr/render/pbr_types.wesl" becomes module render/pbr_types.wesl of
// the library `volmar_pbr`, imported as `volmar_pbr::render::pbr_types` from
// other libraries and as `package::render::pbr_types` inside its own.

#include <span>

#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::render {

// A path without a library folder stops the program (a table mistake).
void add_library_modules(gpu_core::shader::ModuleSet& set, std::span<const EmbeddedShader> modules);

}  // namespace kelvo::render
