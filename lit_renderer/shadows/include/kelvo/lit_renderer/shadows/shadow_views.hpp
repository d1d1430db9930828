#pragma once
// Shadow views: what light preparation puts on each shadow view entity and
// on each camera view, the two caches keyed by shadow view, and the builders
// of the persistent point and spot views.
//
// Point face f of the light at clustered index i renders into layer 6 i + f
// of the point texture; spot light s into layer (cascade layers) + s of the
// directional texture. Views built in one run on one layer share one depth
// attachment, so the first pass of the frame on that layer clears it and the
// others load.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/light_frusta.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/lit_renderer/lights/extracted_lights.hpp"
#include "kelvo/render/core/occlusion_culling_subview.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/texture/texture_attachment.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render/view/extracted_view.hpp"

namespace kelvo::lit_renderer {

// The light a shadow view belongs to.
struct LightEntity {
  enum class Kind : std::uint8_t { Directional, Point, Spot };
  Kind kind = Kind::Directional;
  fw::Entity light_entity;
  std::uint32_t cascade_index = 0;  // Directional
  std::uint32_t face_index = 0;     // Point
  friend bool operator==(const LightEntity&, const LightEntity&) = default;
};

// On a camera view: both shadow textures and their full array views.
struct ViewShadowBindings {
  render::CachedTexture point_light_depth_texture;
  render::TextureView point_light_depth_texture_view;
  render::CachedTexture directional_light_depth_texture;
  render::TextureView directional_light_depth_texture_view;
};

// On a camera view: its directional cascade views, in creation order.
struct ViewLightEntities {
  std::vector<fw::Entity> lights;
};

// On an occlusion-culled cascade view: the layer it renders into and that
// layer's size; the camera view lists such views. The records belong to the
// render core, where the depth pyramid's passes read them.
using render::OcclusionCullingSubview;
using render::OcclusionCullingSubviewEntities;

// Per shadow view: the view's mesh pipeline key bits as shadow
// specialisation last saw them.
struct LightKeyCache {
  std::unordered_map<render::RetainedViewEntity, std::uint64_t, render::RetainedViewEntityHash> keys;
};

// Per shadow view and main-world mesh: the specialised shadow pipeline.
struct SpecializedShadowMaterialPipelineCache {
  struct Entry {
    std::uint64_t pipeline_id = 0;
    std::uint32_t draw_function = 0;
    bool depth_only = false;  // the material's depth-only shadow draw was chosen
  };
  std::unordered_map<render::RetainedViewEntity, std::unordered_map<fw::Entity, Entry>, render::RetainedViewEntityHash>
      views;
};

inline constexpr const char* POINT_SHADOW_TEXTURE_LABEL = "point_light_shadow_map_texture";
inline constexpr const char* POINT_SHADOW_ARRAY_VIEW_LABEL = "point_light_shadow_map_array_texture_view";
inline constexpr const char* DIRECTIONAL_SHADOW_TEXTURE_LABEL = "directional_light_shadow_map_texture";
inline constexpr const char* DIRECTIONAL_SHADOW_ARRAY_VIEW_LABEL = "directional_light_shadow_map_array_texture_view";
inline constexpr const char* SPOT_VIEW_NOT_SORTED =
    "lights should be sorted so that [point_light_count..point_light_count + spot_light_shadow_maps_count] are spot "
    "lights";

// One depth attachment per array layer and run.
using LayerAttachments = std::unordered_map<std::uint32_t, render::DepthAttachment>;

// A one-layer 2D view of `texture` at `layer`, all aspects.
render::TextureView shadow_layer_view(const render::CachedTexture& texture, std::uint32_t layer, const char* label);

// The attachment of `layer`, made on first use in the run: a one-layer 2D
// view labelled `label`, clearing to 0.0.
const render::DepthAttachment& layer_attachment(LayerAttachments& attachments, const render::CachedTexture& texture,
                                                std::uint32_t layer, const char* label);

struct ShadowLight {
  fw::Entity entity;  // render entity
  fw::Entity main_entity;
  const ExtractedPointLight* light = nullptr;
  fw::RenderLayers layers{};
};

// Fills the six face views of a point light on `view_entities` (fewer when
// fewer entities are given). Stops when the light has no clustered index or
// no cube frusta.
void build_point_light_shadow_views(fw::Commands& commands, LayerAttachments& attachments,
                                    const render::CachedTexture& point_texture,
                                    const std::array<fw::Transform, 6>& face_rotations,
                                    const fw::CubemapFrusta* frusta, std::span<const fw::Entity> view_entities,
                                    const std::unordered_map<fw::Entity, std::uint32_t>& entity_to_index,
                                    const ShadowLight& light, std::uint32_t shadow_map_size,
                                    render::GpuPreprocessingLevel level);

// Fills the view of spot light s, rendering into layer first_spot_layer + s
// of the directional texture. Stops with SPOT_VIEW_NOT_SORTED for a light
// without spot angles, and when the light has no frustum.
void build_spot_light_shadow_view(fw::Commands& commands, LayerAttachments& attachments,
                                  std::uint32_t first_spot_layer, std::uint32_t spot_index,
                                  const render::CachedTexture& directional_texture, fw::Entity view_entity,
                                  const ShadowLight& light, const fw::Frustum* frustum,
                                  std::uint32_t shadow_map_size, render::GpuPreprocessingLevel level);

// The cascade frustum a directional view culls with: the near plane's
// normal kept, its distance infinite, so casters between the light and the
// cascade still count.
fw::Frustum cascade_culling_frustum(const fw::Frustum& cascade_frustum);

}  // namespace kelvo::lit_renderer
