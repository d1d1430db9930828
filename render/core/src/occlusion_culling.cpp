/*
 * Registers the embedded shader library of mesh preprocessing types with the app, so that other
 * shaders can import it once the plugin is built.
 */
#include "kelvo/render/core/occlusion_culling.hpp"

#include "kelvo/render/shader/shader.hpp"
#include "plugin_shaders.hpp"

namespace kelvo::render {

std::span<const EmbeddedShader> mesh_preprocess_types_library() {
  return render_core_plugin_shader("volmar_render/occlusion_culling/mesh_preprocess_types.wesl");
}

void OcclusionCullingPlugin::build(fw::App& app) { load_shader_library(app, mesh_preprocess_types_library()); }

}  // namespace kelvo::render
