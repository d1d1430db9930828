/*
 * Keeps the render-layer words of GPU-culled entities and carries their changes into a view's
 * visible set. `set_layers` and `remove` update the words and note the entity as added, changed or
 * removed; `update_view_gpu_culled_meshes` replays those notes against one view's layers, or walks
 * the whole map when the view's record is new. The last two functions work on the mesh instances
 * instead, flagging those with a skin or morph record and emptying the table into the
 * re-extraction queue.
 */
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"

#include <algorithm>

#include "fw/scene/mesh3d.hpp"
#include "kelvo/lit_renderer/mesh/morph_buffers.hpp"
#include "kelvo/lit_renderer/mesh/skin_buffers.hpp"

namespace kelvo::lit_renderer {

void RenderGpuCulledEntities::set_layers(fw::Entity entity, std::vector<std::uint64_t> words, bool culled_on_gpu) {
  auto it = layers.find(entity);
  if (it != layers.end()) {
    if (!culled_on_gpu) {
      layers.erase(it);
      removed.push_back(entity);
      return;
    }
    // Compared before the move below overwrites the old words; equal words keep the entity out of
    // `changed`, so views do no work for it.
    if (it->second != words) changed.push_back(entity);
    it->second = std::move(words);
    return;
  }
  if (!culled_on_gpu) return;
  layers.emplace(entity, std::move(words));
  added.push_back(entity);
}

void RenderGpuCulledEntities::remove(fw::Entity entity) {
  removed.push_back(entity);
  layers.erase(entity);
}

// Words beyond the shorter span count as zero: {1} against {0, 1} compares word 0 alone, 1 & 0,
// and gives false.
bool layer_words_intersect(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] & b[i]) return true;
  return false;
}

bool layer_words_equal(const RenderLayerWords& a, const RenderLayerWords& b) { return a == b; }

std::vector<std::uint64_t> view_layer_words(const fw::RenderLayers* layers) {
  // No component means layer 0, bit 0 of the first word.
  if (!layers) return {1};
  return layers->words();
}

fw::TypeId mesh_visibility_class() { return fw::TypeId::of<fw::Mesh3d>(); }

void update_view_gpu_culled_meshes(render::RenderVisibleEntities& visible, std::span<const std::uint64_t> view_layers,
                                   bool new_record, const RenderGpuCulledEntities& culled) {
  render::RenderVisibleEntitiesClass& cls = visible.classes[mesh_visibility_class()];
  // Render-world entities of GPU-culled meshes are not tracked here: the
  // main entity identifies the mesh everywhere downstream.
  auto pair_of = [](fw::Entity main) { return render::VisibleEntityPair{fw::Entity::PLACEHOLDER, fw::MainEntity{main}}; };
  auto enter = [&](fw::Entity main) {
    const auto [it, inserted] = cls.entities_gpu_culling.emplace(main, pair_of(main));
    if (inserted) cls.added_entities.push_back(it->second);
    return inserted;
  };
  auto leave = [&](fw::Entity main) {
    auto it = cls.entities_gpu_culling.find(main);
    if (it == cls.entities_gpu_culling.end()) return;
    cls.removed_entities.push_back(it->second);
    cls.entities_gpu_culling.erase(it);
  };
  // The three lists hold differences, which mean nothing to a view without an earlier set, so a
  // new record tests the full map.
  if (new_record) {
    for (const auto& [entity, words] : culled.layers)
      if (layer_words_intersect(words, view_layers)) enter(entity);
    cls.sort_added_entities();
    return;
  }
  bool grew = false;
  // Removals go first so that an entity removed and then added again leaves and re-enters; the
  // other way round it would end up missing.
  for (fw::Entity e : culled.removed) leave(e);
  for (fw::Entity e : culled.added) {
    auto it = culled.layers.find(e);
    if (it == culled.layers.end() || layer_words_intersect(it->second, view_layers)) grew |= enter(e);
  }
  for (fw::Entity e : culled.changed) {
    auto it = culled.layers.find(e);
    if (it == culled.layers.end()) continue;
    // Words going from {1} to {2} under a view of {1} give sees = false with in_set = true, so the
    // entity leaves.
    const bool sees = layer_words_intersect(it->second, view_layers);
    const bool in_set = cls.entities_gpu_culling.contains(e);
    if (in_set && !sees) leave(e);
    if (!in_set && sees) grew |= enter(e);
  }
  if (grew) cls.sort_added_entities();
}

void mark_previous_skin_and_morph_flags(RenderMeshInstances& instances, const SkinUniformBuffers& skins,
                                        const MorphIndexMaps& morphs) {
  for (const auto& [entity, skin] : skins.skins) instances.add_flags(entity, mesh_instance_flags::HAS_PREVIOUS_SKIN);
  if (const auto* s = std::get_if<MorphIndexMapsStorage>(&morphs.maps)) {
    for (const auto& [entity, placement] : s->placements)
      instances.add_flags(entity, mesh_instance_flags::HAS_PREVIOUS_MORPH);
  } else {
    for (const auto& [entity, offset] : std::get<MorphIndexMapsUniform>(morphs.maps).current)
      instances.add_flags(entity, mesh_instance_flags::HAS_PREVIOUS_MORPH);
  }
}

void requeue_mesh_instances(RenderMeshInstances& instances, MeshesToReextractNextFrame& reextract) {
  std::visit(
      [&](auto& m) {
        // The sum is an upper bound, since an entity may already be queued. The ids must be taken
        // before the map is cleared.
        reextract.entities.reserve(reextract.entities.size() + m.size());
        for (const auto& [entity, record] : m) reextract.entities.insert(entity);
        m.clear();
      },
      instances.map);
}

}  // namespace kelvo::lit_renderer
