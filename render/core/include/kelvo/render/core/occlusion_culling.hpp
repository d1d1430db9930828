#pragma once
// The shared GPU record types of mesh preprocessing and indirect drawing,
// loaded as the shader module
// `volmar_render::occlusion_culling::mesh_preprocess_types` for the
// preprocessing shaders to import, and the camera's occlusion-culling marker.

#include <span>

#include "fw/app/app.hpp"
#include "fw/core/type_path.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::render {

// The embedded module `volmar_render/occlusion_culling/mesh_preprocess_types.wesl`.
std::span<const EmbeddedShader> mesh_preprocess_types_library();

// Camera marker, extracted onto the camera's render-world view: the view's
// meshes are culled against its previous depth on the GPU (two-phase
// occlusion culling).
struct OcclusionCulling {};
FW_TYPE_PATH(OcclusionCulling, "volmar_render::experimental::occlusion_culling::OcclusionCulling")

struct OcclusionCullingPlugin : fw::Plugin {
  void build(fw::App& app) override;
};
FW_TYPE_PATH(OcclusionCullingPlugin, "volmar_render::occlusion_culling::OcclusionCullingPlugin")

}  // namespace kelvo::render
