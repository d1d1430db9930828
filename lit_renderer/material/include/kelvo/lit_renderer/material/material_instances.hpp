#pragma once
// Which material each visible mesh entity draws with, in the render world,
// and which mesh entities need their pipelines specialised again, collected
// in the main world. Both are kept incrementally: only entities whose
// visibility, material component, mesh component or referenced assets
// changed (or were removed) since a system's last run are touched.
//
// Per material type M (MaterialPlugin<M> registers them):
//   post-update  mark_meshes_changed_by_material<M>   Mesh3d marked changed when
//                                                     the material or its asset changed
//                collect_entities_needing_specialization<M>
//   extract      extract_mesh_materials<M>            (MaterialExtractionSystems)
//                sweep_removed_mesh_materials<M>      after it, before the late sweep
//                transfer_changed_entities<M>, transfer_removed_entities<M>
//                into the render core's DirtySpecializations
// Once for all types (the lit renderer's top plugin):
//   extract      sweep_removed_material_instances     (MaterialInstanceSweepSystems):
//                drops entries of meshes that lost Mesh3d and advances the tick
//
// Every entry carries the tick of the extraction that wrote it; the sweeps
// leave an entry of the current tick alone, because another material type's
// extraction wrote it this frame (an entity that switched material types, or
// re-added its mesh, keeps its instance). Only equality of ticks is tested,
// so wrapping at 2^32 frames is harmless.
//
// Threads: the post-update systems visit entities in parallel batches; the
// collection appends to lists owned by the worker thread running a batch and
// merges them once all batches are done, so no lock is taken per entity.

#include <atomic>
#include <list>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fw/asset/asset_changes.hpp"
#include "fw/asset/asset_id.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/render/view/specialization_bookkeeping.hpp"

namespace kelvo::lit_renderer {

struct RenderMaterialInstance {
  fw::UntypedAssetId asset_id;
  std::uint32_t last_change_tick = 0;
  friend bool operator==(const RenderMaterialInstance&, const RenderMaterialInstance&) = default;
};

// Render-world resource, one for every material type.
struct RenderMaterialInstances {
  std::unordered_map<fw::Entity, RenderMaterialInstance> instances;  // by main-world entity
  std::uint32_t current_change_tick = 0;

  const RenderMaterialInstance* get(fw::Entity main_entity) const {
    auto it = instances.find(main_entity);
    return it == instances.end() ? nullptr : &it->second;
  }
  // Removes the entity's entry unless this frame's extraction wrote it.
  void remove_if_stale(fw::Entity main_entity) {
    auto it = instances.find(main_entity);
    if (it != instances.end() && it->second.last_change_tick != current_change_tick) instances.erase(it);
  }
};

// Main-world resource per material type: this frame's entities whose
// pipelines must be specialised again, and those that lost their mesh or
// their material of this type (an entity may be listed twice there).
template <class M>
struct EntitiesNeedingSpecialization {
  std::vector<fw::Entity> changed;
  std::vector<fw::Entity> removed;
};

struct MaterialExtractionSystems {};
struct MaterialInstanceSweepSystems {};

namespace detail {

// Lists owned by the worker threads of one parallel visit. A thread finds
// its list through a thread-local cache stamped with the visit's serial
// number; the lock is taken once per thread per visit, when the list is made.
class PerThreadEntityLists {
public:
  PerThreadEntityLists() : serial_(next_serial().fetch_add(1) + 1) {}
  std::vector<fw::Entity>& mine() {
    thread_local std::uint64_t cached_serial = 0;
    thread_local std::vector<fw::Entity>* cached = nullptr;
    if (cached_serial != serial_) {
      std::lock_guard guard(lock_);
      lists_.emplace_back();
      cached = &lists_.back();
      cached_serial = serial_;
    }
    return *cached;
  }
  // Appends every list to `out`, reserving their summed length first.
  void drain_into(std::vector<fw::Entity>& out) {
    std::size_t n = out.size();
    for (const auto& l : lists_) n += l.size();
    out.reserve(n);
    for (auto& l : lists_) out.insert(out.end(), l.begin(), l.end());
    lists_.clear();
  }

private:
  static std::atomic<std::uint64_t>& next_serial() {
    static std::atomic<std::uint64_t> s{0};
    return s;
  }
  std::uint64_t serial_;
  std::mutex lock_;
  std::list<std::vector<fw::Entity>> lists_;  // stable addresses while threads append
};

inline constexpr std::size_t MATERIAL_VISIT_BATCH = 1024;

}  // namespace detail

// A: the entity's Mesh3d is marked changed when its MeshMaterial3d<M>
// changed or the material asset it points at changed.
template <class M>
using MeshesWithMaterial = fw::Query<std::tuple<fw::Mut<fw::Mesh3d>, const MeshMaterial3d<M>&>>;
template <class M>
using MeshesWithChangedMaterial =
    fw::Query<std::tuple<fw::Mut<fw::Mesh3d>, const MeshMaterial3d<M>&>, fw::Changed<MeshMaterial3d<M>>>;

template <class M>
void mark_meshes_changed_by_material(fw::SystemTicks ticks, fw::Res<fw::AssetChanges<M>> assets,
                                     fw::ParamSet<MeshesWithChangedMaterial<M>, MeshesWithMaterial<M>> meshes) {
  // Changed rows are few, and the filter skips unchanged chunks without
  // visiting their rows: one thread is cheaper than waking the pool.
  meshes.template get<0>().for_each([](fw::Mut<fw::Mesh3d> mesh, const MeshMaterial3d<M>&) { mesh.set_changed(); });
  if (!assets->any_changed_since(ticks)) return;
  const fw::AssetChanges<M>& a = *assets;
  meshes.template get<1>().par_for_each(detail::MATERIAL_VISIT_BATCH,
                                        [&a, ticks](fw::Mut<fw::Mesh3d> mesh, const MeshMaterial3d<M>& m) {
                                          if (a.changed_since(m.id(), ticks)) mesh.set_changed();
                                        });
}

// B: rebuilds EntitiesNeedingSpecialization<M> from this frame's changes.
template <class M>
void collect_entities_needing_specialization(
    fw::SystemTicks ticks, fw::Res<fw::AssetChanges<M>> materials, fw::Option<fw::Res<fw::AssetChanges<fw::Mesh>>> meshes,
    fw::Query<fw::Entity, std::tuple<fw::With<MeshMaterial3d<M>>, fw::Or<fw::Changed<fw::Mesh3d>, fw::Changed<MeshMaterial3d<M>>>>>
        changed,
    fw::Query<std::tuple<fw::Entity, const MeshMaterial3d<M>&, fw::Option<const fw::Mesh3d&>>> all,
    fw::RemovedComponents<fw::Mesh3d> removed_meshes, fw::RemovedComponents<MeshMaterial3d<M>> removed_materials,
    fw::ResMut<EntitiesNeedingSpecialization<M>> out) {
  EntitiesNeedingSpecialization<M>& lists = out.write();
  lists.changed.clear();
  lists.removed.clear();
  detail::PerThreadEntityLists found;
  const bool material_assets = materials->any_changed_since(ticks);
  const bool mesh_assets = meshes && (*meshes)->any_changed_since(ticks);
  if (material_assets || mesh_assets) {
    // Asset changes reach entities whose components did not change: one
    // visit of every entity of this material type catches both kinds.
    const fw::AssetChanges<M>& mat = *materials;
    const fw::AssetChanges<fw::Mesh>* mesh = meshes ? &**meshes : nullptr;
    all.par_for_each(detail::MATERIAL_VISIT_BATCH, [&](fw::Entity e, const MeshMaterial3d<M>& m, fw::Option<const fw::Mesh3d&> m3) {
      const bool hit = mat.changed_since(m.id(), ticks) || (mesh && m3 && mesh->changed_since(m3->handle.id(), ticks));
      if (hit) found.mine().push_back(e);
    });
  }
  // Serial, as in mark_meshes_changed_by_material: the change filter skips
  // whole unchanged chunks.
  changed.for_each([&](fw::Entity e) { found.mine().push_back(e); });
  found.drain_into(lists.changed);
  for (fw::Entity e : removed_meshes.read()) lists.removed.push_back(e);
  for (fw::Entity e : removed_materials.read()) lists.removed.push_back(e);
}

// C: writes the entries of entities whose visibility or material changed.
template <class M>
void extract_mesh_materials(
    fw::ResMut<RenderMaterialInstances> instances,
    fw::Extract<fw::Query<std::tuple<fw::Entity, const fw::ViewVisibility&, const MeshMaterial3d<M>&>,
                          fw::Or<fw::Changed<fw::ViewVisibility>, fw::Changed<MeshMaterial3d<M>>>>>
        changed) {
  RenderMaterialInstances& r = instances.write();
  const std::uint32_t tick = r.current_change_tick;
  for (auto [entity, visibility, material] : *changed) {
    if (visibility.get()) {
      r.instances.insert_or_assign(entity, RenderMaterialInstance{material.handle.untyped_id(), tick});
    } else {
      r.instances.erase(entity);
    }
  }
}

// D: entities that lost MeshMaterial3d<M> lose their entry, unless another
// type's extraction wrote it this frame.
template <class M>
void sweep_removed_mesh_materials(fw::ResMut<RenderMaterialInstances> instances,
                                  fw::Extract<fw::RemovedComponents<MeshMaterial3d<M>>> removed) {
  RenderMaterialInstances& r = instances.write();
  for (fw::Entity e : removed->read()) r.remove_if_stale(e);
}

// E (once for all types): entities that lost Mesh3d lose their entry unless
// written this frame; then the tick advances by one, wrapping.
void sweep_removed_material_instances(fw::ResMut<RenderMaterialInstances> instances,
                                      fw::Extract<fw::RemovedComponents<fw::Mesh3d>> removed);

// F: this frame's lists into the render core's specialisation bookkeeping
// (sets CheckForChanges and CheckForRemovals of DirtySpecializationSystems,
// after its Clear); the sets absorb duplicates.
template <class M>
void transfer_changed_entities(fw::Extract<fw::Res<EntitiesNeedingSpecialization<M>>> lists,
                               fw::ResMut<render::DirtySpecializations> out) {
  for (fw::Entity e : (*lists)->changed) out.write().changed.insert(e);
}
template <class M>
void transfer_removed_entities(fw::Extract<fw::Res<EntitiesNeedingSpecialization<M>>> lists,
                               fw::ResMut<render::DirtySpecializations> out) {
  for (fw::Entity e : (*lists)->removed) out.write().removed.insert(e);
}

}  // namespace kelvo::lit_renderer
