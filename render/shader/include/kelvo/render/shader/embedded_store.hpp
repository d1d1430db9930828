#pragma once
// Puts one compiled-in shader source into the "embedded" asset source under
// its path, without loading it: for modules a pipeline loads by path later.

#include "fw/app/app.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::render {

// Needs the asset plugin (its embedded registry); replaces earlier bytes.
void store_embedded_shader(fw::App& app, const EmbeddedShader& module);

}  // namespace kelvo::render
