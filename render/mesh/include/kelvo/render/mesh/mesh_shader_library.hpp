#pragma once
// The mesh module's shader library: "volmar_render/mesh/metadata_types.wesl"
// (the MeshMetadata record), importable as volmar_render::mesh::metadata_types.

#include <span>

#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::render {

std::span<const EmbeddedShader> mesh_shader_library();

}  // namespace kelvo::render
