/*
 * Supplies the comparison sampler settings for shadow maps, creates the sampler resource from
 * them, and works out the shadow level-of-detail origin from the extracted markers, cameras and
 * lights on each run.
 */
#include "kelvo/lit_renderer/shadows/shadow_samplers.hpp"

#include <vector>

namespace kelvo::lit_renderer {

gpu_api::SamplerDescriptor shadow_comparison_sampler_descriptor() {
  gpu_api::SamplerDescriptor d;
  d.address_mode_u = d.address_mode_v = d.address_mode_w = fw::AddressMode::ClampToEdge;
  d.mag_filter = d.min_filter = fw::FilterMode::Linear;
  d.mipmap_filter = fw::FilterMode::Nearest;
  d.lod_min_clamp = 0.0f;
  d.lod_max_clamp = 32.0f;
  // Stored depths grow towards the light, so a point is lit when its own depth is at least the
  // stored one. A reference of 0.6 passes against 0.4 and fails against 0.8.
  d.compare = fw::CompareFunction::GreaterEqual;
  d.anisotropy_clamp = 1;
  return d;
}

void create_shadow_samplers(fw::Commands commands, fw::Res<render::RenderDevice> device) {
  const gpu_api::SamplerDescriptor d = shadow_comparison_sampler_descriptor();
  commands.insert_resource(ShadowComparisonSamplers{device->create_sampler(d), device->create_sampler(d)});
}

void update_shadow_lod_origin_position(
    fw::ResMut<render::RenderShadowLodOrigin> origin,
    fw::Extract<fw::Query<fw::Entity, fw::With<fw::ShadowLodOrigin>>> marked,
    fw::Extract<fw::Query<std::tuple<fw::Entity, const fw::Camera&, fw::Has<fw::Camera3d>>>> cameras,
    fw::Extract<fw::Query<fw::Entity, fw::With<fw::PointLight>>> point_lights,
    fw::Extract<fw::Query<fw::Entity, fw::With<fw::SpotLight>>> spot_lights,
    fw::Extract<fw::Query<const fw::GlobalTransform&>> transforms, fw::Local<fw::ShadowLodOriginWarnings> warnings) {
  std::vector<fw::Entity> marked_entities;
  for (fw::Entity e : *marked) marked_entities.push_back(e);
  std::vector<fw::ShadowLodCamera> camera_list;
  for (auto [entity, camera, is_3d] : *cameras) camera_list.push_back({entity, camera.order, camera.is_active, is_3d});
  // Either kind of light is enough to set this, whatever the number of each.
  const bool punctual_lights = !(*point_lights).is_empty() || !(*spot_lights).is_empty();
  const std::optional<fw::Entity> found =
      fw::find_shadow_lod_origin(marked_entities, camera_list, punctual_lights, *warnings);
  // Stays at the world origin when no entity is found or the found entity has no transform, so a
  // position from an earlier run is not kept.
  fw::Vec3 position{0.0f, 0.0f, 0.0f};
  if (found) {
    if (auto transform = (*transforms).get(*found)) position = transform->get().translation();
  }
  origin.write().position = position;  // marked changed in every run
}

}  // namespace kelvo::lit_renderer
