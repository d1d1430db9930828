#pragma once
// The shared GPU record types of mesh preprocessing and indirect drawing,
// loaded as the shader module
// `volmar_render::occlusion_culling::mesh_preprocess_types` for the
// preprocessing shaders to import, the camera's occlusion-culling marker and
// the records of shadow views that take part in occlusion culling.

#include <cstdint>
#include <span>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/entity.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::render {

// The embedded module `volmar_render/occlusion_culling/mesh_preprocess_types.wesl`.
std::span<const EmbeddedShader> mesh_preprocess_types_library();

// Camera marker, extracted onto the camera's render-world view: the view's
// meshes are culled against its previous depth on the GPU (two-phase
// occlusion culling).
struct OcclusionCulling {};
FW_TYPE_PATH(OcclusionCulling, "volmar_render::experimental::occlusion_culling::OcclusionCulling")

// On a shadow view that takes part in occlusion culling: the view of the
// depth layer it renders into and that layer's side (shadow maps are
// square). Its depth pyramid is reduced from this view, not from a
// ViewDepthStencilTexture, which shadow views do not have.
struct OcclusionCullingSubview {
  TextureView depth_texture_view;
  std::uint32_t depth_texture_size = 0;
};
FW_TYPE_PATH(OcclusionCullingSubview, "volmar_render::experimental::occlusion_culling::OcclusionCullingSubview")

// On a camera view: its shadow views with OcclusionCullingSubview, in order;
// the camera's depth-pyramid passes reduce their depth after its own.
struct OcclusionCullingSubviewEntities {
  std::vector<fw::Entity> entities;
};
FW_TYPE_PATH(OcclusionCullingSubviewEntities,
             "volmar_render::experimental::occlusion_culling::OcclusionCullingSubviewEntities")

struct OcclusionCullingPlugin : fw::Plugin {
  void build(fw::App& app) override;
};
FW_TYPE_PATH(OcclusionCullingPlugin, "volmar_render::occlusion_culling::OcclusionCullingPlugin")

}  // namespace kelvo::render
