/*
 * Tracks which meshes each shadow view of a light can see. The three builder functions turn a
 * light's visibility lists into subviews, and refresh_shadow_subviews stores them in two
 * components on the light's render entity. Each refresh also notes the entity in a shared set, and
 * sweep_shadow_subviews strips the components from entities missing there, so the sweep belongs
 * after all refreshes.
 */
#include "kelvo/lit_renderer/lights/shadow_subviews.hpp"

#include <cstdint>
#include <utility>

#include "fw/scene/mesh3d.hpp"

namespace kelvo::lit_renderer {

fw::TypeId shadow_mesh_visibility_class() { return fw::TypeId::of<fw::Mesh3d>(); }

std::vector<ShadowSubview> point_shadow_subviews(fw::Entity light, const fw::CubemapVisibleEntities& faces) {
  std::vector<ShadowSubview> out;
  out.reserve(faces.faces.size());
  for (std::uint32_t f = 0; f < faces.faces.size(); ++f) out.push_back({{light, std::nullopt, f}, faces.faces[f]});
  return out;
}

// A spot light has a single view, so its subview index is fixed at 0.
std::vector<ShadowSubview> spot_shadow_subviews(fw::Entity light, const fw::VisibleMeshEntities& meshes) {
  return {ShadowSubview{{light, std::nullopt, 0}, meshes.entities}};
}

// Emits cascade_bound_count subviews per camera, whatever the length of that camera's lists: with
// 4 bounds and 3 lists the fourth subview has no meshes, and surplus lists are ignored.
std::vector<ShadowSubview> directional_shadow_subviews(fw::Entity light, const fw::CascadesVisibleEntities& visible,
                                                       std::size_t cascade_bound_count) {
  std::vector<ShadowSubview> out;
  out.reserve(visible.cascades.size() * cascade_bound_count);
  for (const auto& [camera, lists] : visible.cascades) {
    // The placeholder camera stands for no particular view, so the key carries no auxiliary
    // entity.
    const std::optional<fw::Entity> auxiliary =
        camera == fw::Entity::PLACEHOLDER ? std::nullopt : std::optional<fw::Entity>(camera);
    for (std::uint32_t i = 0; i < cascade_bound_count; ++i) {
      std::span<const fw::Entity> meshes;
      if (i < lists.size()) meshes = lists[i];
      out.push_back({{light, auxiliary, i}, meshes});
    }
  }
  return out;
}

void refresh_shadow_subview_records(std::span<const ShadowSubview> subviews, const RenderEntityLookup& render_entity_of,
                                    render::RenderExtractedShadowMapVisibleEntities& extracted,
                                    render::RenderShadowMapVisibleEntities& retained) {
  const fw::TypeId mesh_class = shadow_mesh_visibility_class();
  std::unordered_set<render::RetainedViewEntity, render::RetainedViewEntityHash> live;
  live.reserve(subviews.size());
  for (const ShadowSubview& subview : subviews) {
    // Existing retained entries survive untouched, while the extracted mesh list below is rebuilt
    // on each call.
    retained.subviews.try_emplace(subview.key);
    std::vector<render::VisibleEntityPair>& list = extracted.subviews[subview.key].classes[mesh_class];
    list.clear();
    list.reserve(subview.meshes.size());
    // A mesh without a render entity stays in the list under PLACEHOLDER, still paired with its
    // main entity.
    for (fw::Entity mesh : subview.meshes)
      list.emplace_back(render_entity_of(mesh).value_or(fw::Entity::PLACEHOLDER), fw::MainEntity{mesh});
    live.insert(subview.key);
  }
  // Drops subviews that vanished, for example after the cascade count shrinks.
  std::erase_if(retained.subviews, [&](const auto& entry) { return !live.contains(entry.first); });
  std::erase_if(extracted.subviews, [&](const auto& entry) { return !live.contains(entry.first); });
}

void refresh_shadow_subviews(fw::Entity render_entity, std::span<const ShadowSubview> subviews,
                             const RenderEntityLookup& render_entity_of, ShadowSubviewRecordQuery& records,
                             RefreshedShadowLights& refreshed, fw::Commands& commands) {
  render::RenderExtractedShadowMapVisibleEntities extracted;
  render::RenderShadowMapVisibleEntities retained;
  if (auto item = records.get(render_entity)) {
    auto& [entity, extracted_now, retained_now] = *item;
    (void)entity;
    // The old records are moved out, so retained state carries over to the insert below instead of
    // starting empty.
    extracted = std::exchange(extracted_now.write(), {});
    retained = std::exchange(retained_now.write(), {});
  }
  // Marked even when subviews is empty, which keeps the sweep from removing the components.
  refreshed.insert(render_entity);
  refresh_shadow_subview_records(subviews, render_entity_of, extracted, retained);
  commands.entity(render_entity).insert(std::move(extracted), std::move(retained));
}

void sweep_shadow_subviews(ShadowSubviewRecordQuery& records, const RefreshedShadowLights& refreshed,
                           fw::Commands& commands) {
  for (auto [entity, extracted, retained] : records) {
    (void)extracted;
    (void)retained;
    if (refreshed.contains(entity)) continue;
    commands.entity(entity)
        .remove<render::RenderExtractedShadowMapVisibleEntities, render::RenderShadowMapVisibleEntities>();
  }
}

}  // namespace kelvo::lit_renderer
