#pragma once
// The lit renderer's shader library `volmar_pbr`, compiled into the program:
// every module under "volmar_pbr/" with its text (sorted by path), and the
// modules in the order the lit renderer registers them. Modules of the
// library not written yet are simply absent from both.

#include <span>
#include <string_view>
#include <vector>

#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::lit_renderer {

std::span<const render::EmbeddedShader> pbr_shader_library();
// Registration order: material types and bindings, clusters, lightmaps,
// light probes, utilities, the cluster lookup, the shading model, shadow
// lookups, G-buffer types, shadow filtering, shared-exponent colour,
// ambient light, parallax mapping, view transformations, then the mesh
// library (stage interface, view types and bindings, the mesh record,
// functions, skinning, morphs, occlusion tests, the default mesh shader and
// the mesh bindings), the prepass modules and the clustered decals.
std::vector<render::EmbeddedShader> pbr_shader_library_in_load_order();

// The leading part of that order that the lit renderer's top plugin
// registers itself (material types and bindings through view
// transformations); the mesh, prepass, decal and reflection modules are
// registered by their own plugins.
std::span<const std::string_view> pbr_plugin_module_paths();

// The library's module at `path` ("volmar_pbr/..."); one the build lacks
// stops the program with "the lit renderer's shader library lacks {path}".
const render::EmbeddedShader& pbr_shader_module(std::string_view path);

}  // namespace kelvo::lit_renderer
