#pragma once
// Book-keeping of mesh instances between extraction, preparation and the
// views' visible lists.
//
// RenderGpuCulledEntities: the render layers of every mesh culled on the GPU
// (no CPU frustum test), with the entities whose layer entry was added,
// removed or changed since the lists were last emptied; every view folds
// those changes into its visible GPU-culled set by render layers.
//
// Threads: render-world data used by one system at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/render/view/render_visible_entities.hpp"

namespace kelvo::lit_renderer {

// Render-world resource: entities the next GPU extraction extracts again.
struct MeshesToReextractNextFrame {
  std::unordered_set<fw::Entity> entities;
};

struct RenderGpuCulledEntities {
  std::vector<fw::Entity> added;
  std::vector<fw::Entity> removed;
  std::vector<fw::Entity> changed;
  std::unordered_map<fw::Entity, std::vector<std::uint64_t>> layers;

  // Records the entity's new layers: a known entity that stays GPU-culled
  // is `changed` when its words differ; one that is no longer GPU-culled is
  // `removed`; an unknown GPU-culled one is `added`.
  void set_layers(fw::Entity entity, std::vector<std::uint64_t> words, bool culled_on_gpu);
  // Always appends to `removed`, then forgets the entry.
  void remove(fw::Entity entity);
  void clear_lists() {
    added.clear();
    removed.clear();
    changed.clear();
  }
};

// Whether two layer word lists share a bit at some common word index.
bool layer_words_intersect(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);
// Equal when they have the same words (the same count and bits).
bool layer_words_equal(const RenderLayerWords& a, const RenderLayerWords& b);
// The words of a view's layers, layer 0 when it has none.
std::vector<std::uint64_t> view_layer_words(const fw::RenderLayers* layers);

// The type the mesh visibility class is keyed by.
fw::TypeId mesh_visibility_class();

// Folds the frame's GPU-culled changes into a view's mesh class (created
// when missing). A new record is built from every known entity; otherwise
// removed, added and changed entities are applied in that order, and the
// added list is sorted when it grew.
void update_view_gpu_culled_meshes(render::RenderVisibleEntities& visible, std::span<const std::uint64_t> view_layers,
                                   bool new_record, const RenderGpuCulledEntities& culled);

// Entities of the skin store get HAS_PREVIOUS_SKIN, entities with morph
// weights this frame (either form of the morph store) HAS_PREVIOUS_MORPH.
// Run after the frame's instance records are rebuilt.
void mark_previous_skin_and_morph_flags(RenderMeshInstances& instances, const SkinUniformBuffers& skins,
                                        const MorphIndexMaps& morphs);

// Render start-up: every held instance is extracted again, and the store is
// emptied (its form stays).
void requeue_mesh_instances(RenderMeshInstances& instances, MeshesToReextractNextFrame& reextract);

}  // namespace kelvo::lit_renderer
