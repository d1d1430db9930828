/*
 * Copies each active camera's clusters into the render world as an element list plus a config, and
 * forwards the global cluster settings. The lookup built first tells extract_clusterable_objects
 * what kind each clustered entity is.
 */
#include "kelvo/lit_renderer/lights/extract_clusters.hpp"

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"

namespace kelvo::lit_renderer {

void extract_clusters(fw::Commands commands, fw::Extract<ClusterCameraQuery> cameras,
                      fw::Extract<ClusterableObjectQuery> objects,
                      fw::Extract<fw::Option<fw::Res<fw::GlobalClusterSettings>>> settings,
                      fw::Query<fw::Entity> render_entities) {
  ClusterableObjectQuery& object_query = *objects;
  const ClusteredObjectLookup lookup = [&object_query](fw::Entity e) -> std::optional<ClusteredObjectInfo> {
    auto item = object_query.get(e);
    if (!item) return std::nullopt;
    auto& [link, point, spot, rect, decal, reflection_probe, irradiance_volume] = *item;
    // An entity with none of these components gives the same answer as an entity the query does
    // not find.
    if (!point && !spot && !rect && !decal && !reflection_probe && !irradiance_volume) return std::nullopt;
    ClusteredObjectInfo info;
    // Stays empty for an object without a render-world link; lights and decals are then not
    // listed, while probes are, by main entity.
    if (link) info.render_entity = link->entity;
    info.is_light = point || spot || rect;
    info.is_decal = decal;
    info.is_reflection_probe = reflection_probe;
    info.is_irradiance_volume = irradiance_volume;
    return info;
  };
  for (auto [link, clusters, camera] : *cameras) {
    if (!render_entities.contains(link.entity)) {
      fw::fatal_with_detail(CLUSTERS_ENTITY_NOT_SYNCED, "no render-world entity " + fw::to_string(link.entity));
    }
    if (!camera.is_active) {
      // Both components go together, so an inactive camera does not keep the lists of its last
      // active frame.
      commands.entity(link.entity).remove<ViewClusterableObjects, ExtractedClusterConfig>();
      continue;
    }
    if (clusters.mode != fw::ClusterAssignmentMode::Cpu) {
      FW_ERROR("volmar_pbr::cluster", "Clusterable objects must have been in CPU mode if doing CPU clustering");
      continue;
    }
    ViewClusterableObjects extracted;
    extract_clusterable_objects(clusters, lookup, extracted.elements);
    commands.entity(link.entity)
        .insert(std::move(extracted), ExtractedClusterConfig{clusters.near, clusters.far, clusters.dimensions});
  }
  // Inserted on every run in which the resource exists, without a change test.
  if (auto& s = *settings) commands.insert_resource(fw::GlobalClusterSettings(**s));
}

}  // namespace kelvo::lit_renderer
