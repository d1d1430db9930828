/*
 * Builds the render-side views from which point and spot light shadows are drawn. For each cube
 * face or spot cone it picks a texture array layer, gets or creates the depth attachment for that
 * layer, derives the light's projection and placement, and inserts the components on a view entity
 * supplied by the caller. The attachment map is shared between calls, so views on the same layer
 * reuse one attachment. A separate helper loosens a cascade's frustum for caster culling.
 */
#include "kelvo/lit_renderer/shadows/shadow_views.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "fw/core/fatal.hpp"
#include "fw/ecs/label.hpp"
#include "kelvo/lit_renderer/lights/shadow_view_math.hpp"
#include "kelvo/lit_renderer/shadow/shadow_pass.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::lit_renderer {

// Exposes one array layer as a plain 2D view, so that a pass can attach that layer without
// touching its neighbours.
render::TextureView shadow_layer_view(const render::CachedTexture& texture, std::uint32_t layer, const char* label) {
  gpu_api::TextureViewDescriptor descriptor;
  descriptor.label = label;
  descriptor.dimension = fw::TextureViewDimension::D2;
  descriptor.aspect = fw::TextureAspect::All;
  descriptor.base_array_layer = layer;
  descriptor.array_layer_count = 1;
  return render::create_view(texture.texture, descriptor);
}

// The first request for a layer creates its attachment with a clear depth of 0, the far end of the
// reversed depth range. Later requests return that same attachment, and their label is not used.
// The map is keyed by layer alone, so one map must not serve two textures.
const render::DepthAttachment& layer_attachment(LayerAttachments& attachments, const render::CachedTexture& texture,
                                                std::uint32_t layer, const char* label) {
  auto it = attachments.find(layer);
  if (it != attachments.end()) return it->second;
  render::DepthStencilViews views{render::DepthStencilKind::Depth, {shadow_layer_view(texture, layer, label)}};
  return attachments.emplace(layer, render::DepthAttachment::create(std::move(views), 0.0f, std::nullopt))
      .first->second;
}

namespace {

render::ExtractedView shadow_extracted_view(const render::RetainedViewEntity& key, std::uint32_t size,
                                            const fw::Affine3A& world_from_view, const fw::Mat4& clip_from_view) {
  render::ExtractedView view;
  view.retained_view_entity = key;
  view.viewport = render::ViewRect{0, 0, size, size};
  view.world_from_view = fw::GlobalTransform(world_from_view);
  view.clip_from_view = clip_from_view;
  // Left empty, so a user has to combine clip_from_view with the inverse of world_from_view, as
  // the GPU test does.
  view.clip_from_world = std::nullopt;
  view.main_texture_format = fw::TextureFormat::Depth32Float;
  return view;
}

void insert_view(fw::Commands& commands, fw::Entity e, ShadowView shadow_view, render::ExtractedView view,
                 const fw::Frustum& frustum, LightEntity light, const fw::RenderLayers& layers,
                 render::GpuPreprocessingLevel level) {
  auto entity = commands.entity(e);
  entity.insert(std::move(shadow_view), std::move(view), fw::Frustum(frustum), light, fw::RenderLayers(layers),
                render_passes::RootNonCameraView{fw::label<render_passes::Core3d>()});
  // Indirect drawing is left on for the culling level alone; at any other level the view is marked
  // to draw directly.
  if (level != render::GpuPreprocessingLevel::PreprocessAndCull) entity.insert(render::NoIndirectDrawing{});
}

}  // namespace

// Makes one view per cube face. A light without a clustered index or without frusta is fatal,
// because the index picks the layers and the frusta go onto the views.
void build_point_light_shadow_views(fw::Commands& commands, LayerAttachments& attachments,
                                    const render::CachedTexture& point_texture,
                                    const std::array<fw::Transform, 6>& face_rotations,
                                    const fw::CubemapFrusta* frusta, std::span<const fw::Entity> view_entities,
                                    const std::unordered_map<fw::Entity, std::uint32_t>& entity_to_index,
                                    const ShadowLight& light, std::uint32_t shadow_map_size,
                                    render::GpuPreprocessingLevel level) {
  auto index = entity_to_index.find(light.entity);
  if (index == entity_to_index.end()) fw::fatal("a shadowed point light has no clustered light index");
  if (!frusta) fw::fatal("a shadowed point light has no cube-map frusta");
  // The shortest input sets the count, so four view entities give faces 0 to 3 and nothing is read
  // past the end.
  const std::size_t n = std::min<std::size_t>({face_rotations.size(), view_entities.size(), 6});
  const fw::Vec3 position(light.light->transform.translation);
  // A quarter turn per face lets six square faces cover all directions, so they can share one
  // projection.
  const fw::Mat4 projection = fw::shadow_projection(std::numbers::pi_v<float> / 2.0f, light.light->shadow_map_near_z);
  for (std::uint32_t f = 0; f < n; ++f) {
    const std::uint32_t layer = point_light_shadow_layer(index->second, f);
    const render::DepthAttachment& attachment =
        layer_attachment(attachments, point_texture, layer, std::string(POINT_SHADOW_VIEW_LABEL).c_str());
    // The face rotation applies first and the move to the light second. Just the light's
    // translation is used, so turning or scaling the light does not turn the cube.
    const fw::Affine3A world_from_view = fw::Affine3A::from_translation(position) * face_rotations[f].compute_affine();
    insert_view(commands, view_entities[f],
                ShadowView{attachment, point_light_shadow_pass_name(index->second, f)},
                shadow_extracted_view({light.main_entity, std::nullopt, f}, shadow_map_size, world_from_view, projection),
                frusta->frusta[f], LightEntity{LightEntity::Kind::Point, light.entity, 0, f}, light.layers, level);
  }
}

// Spot maps share the array texture of the directional cascades, starting at first_spot_layer. The
// light must have spot angles and a frustum; either one missing is fatal.
void build_spot_light_shadow_view(fw::Commands& commands, LayerAttachments& attachments,
                                  std::uint32_t first_spot_layer, std::uint32_t spot_index,
                                  const render::CachedTexture& directional_texture, fw::Entity view_entity,
                                  const ShadowLight& light, const fw::Frustum* frustum,
                                  std::uint32_t shadow_map_size, render::GpuPreprocessingLevel level) {
  if (!light.light->spot_light_angles) fw::fatal(SPOT_VIEW_NOT_SORTED);
  const std::uint32_t layer = spot_light_shadow_layer(first_spot_layer, spot_index);
  const render::DepthAttachment& attachment =
      layer_attachment(attachments, directional_texture, layer, std::string(SPOT_SHADOW_VIEW_LABEL).c_str());
  // The outer angle is measured from the cone's axis, so it is doubled for the full field of view:
  // 0.62 radians becomes 1.24.
  const fw::Mat4 projection =
      fw::shadow_projection(2.0f * light.light->spot_light_angles->outer, light.light->shadow_map_near_z);
  const fw::Affine3A world_from_view = fw::Affine3A::from_mat4(fw::spot_light_world_from_view(light.light->transform));
  if (!frustum) fw::fatal("a shadowed spot light has no frustum");
  insert_view(commands, view_entity, ShadowView{attachment, spot_light_shadow_pass_name(spot_index)},
              shadow_extracted_view({light.main_entity, std::nullopt, 0}, shadow_map_size, world_from_view, projection),
              *frustum, LightEntity{LightEntity::Kind::Spot, light.entity, 0, 0}, light.layers, level);
}

// Returns a copy whose near plane rejects nothing. A caster between the sun and the cascade can
// still throw a shadow into it, so it must not be culled for lying in front of the near plane.
fw::Frustum cascade_culling_frustum(const fw::Frustum& cascade_frustum) {
  fw::Frustum out = cascade_frustum;
  fw::HalfSpace& near = out.half_spaces[fw::Frustum::Near];
  const fw::Vec3 normal = fw::Vec3(near.normal()).normalize();
  // With an infinite distance term, normal · p + d is positive for any finite point p. The normal
  // is kept at unit length and the other five planes are unchanged.
  near.normal_d = fw::Vec4{normal.x, normal.y, normal.z, std::numeric_limits<float>::infinity()};
  return out;
}

}  // namespace kelvo::lit_renderer
