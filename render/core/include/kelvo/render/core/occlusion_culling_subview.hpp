#pragma once
// The records of shadow views that take part in GPU occlusion culling: light
// preparation puts them on cascade views and their camera view, and the
// depth pyramid's passes read them. Apart from occlusion_culling.hpp, which
// most of the render stack includes, so that these records cost only their
// readers a rebuild.

#include <cstdint>
#include <vector>

#include "fw/core/type_path.hpp"
#include "fw/ecs/entity.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"

namespace kelvo::render {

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

}  // namespace kelvo::render
