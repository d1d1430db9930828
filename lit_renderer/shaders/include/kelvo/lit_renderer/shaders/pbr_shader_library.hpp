#pragma once
// The lit renderer's shader library `volmar_pbr`, compiled into the program:
// every module under "volmar_pbr/" with its text (sorted by path), and the
// modules in the order the lit renderer registers them. Modules of the
// library not written yet are simply absent from both.

#include <span>
#include <vector>

#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::lit_renderer {

std::span<const render::EmbeddedShader> pbr_shader_library();
// Registration order: material types and bindings, utilities, G-buffer
// types, shared-exponent colour, parallax mapping, view transformations,
// then the mesh library (stage interface, view types and bindings, the mesh
// record, functions, skinning, morphs, occlusion tests, the default mesh
// shader and the mesh bindings).
std::vector<render::EmbeddedShader> pbr_shader_library_in_load_order();

}  // namespace kelvo::lit_renderer
