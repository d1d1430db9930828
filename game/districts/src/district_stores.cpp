/*
 * Gathers the stores and services a district system works on into one DistrictStores value. For
 * every store but the city meshes, `marks` decides whether handing it out counts as a change.
 */
#include "kelvo/game/districts/district_stores.hpp"

namespace kelvo::game::districts {

namespace {

template <class T>
T& reach(fw::Mut<T>& store, StoreMarks marks) {
  return marks == StoreMarks::Marked ? store.write() : store.bypass_change_detection();
}

}  // namespace

DistrictStores district_stores(fw::Commands& commands, fw::Mut<world::CityGround> ground, const fw::AssetServer& server,
                               fw::Mut<fw::Assets<world::CityMesh>> city_meshes, fw::Mut<fw::Assets<fw::Mesh>> meshes,
                               fw::Mut<uploads::StreamMeshBudget> upload_budget, fw::Mut<world::CitySurfaces> surfaces,
                               fw::Mut<fw::Assets<lit_renderer::StandardMaterial>> materials, StoreMarks marks) {
  return DistrictStores{.commands = commands,
                        .ground = reach(ground, marks),
                        .server = server,
                        .city_meshes = city_meshes.bypass_change_detection(),
                        .meshes = reach(meshes, marks),
                        .upload_budget = reach(upload_budget, marks),
                        .surfaces = reach(surfaces, marks),
                        .materials = reach(materials, marks)};
}

}  // namespace kelvo::game::districts
