/*
 * Tests how layer changes of GPU-culled meshes reach the visible lists of each view, and how skin
 * and morph flags and requeueing act on mesh instances. The list tests follow a frame pattern:
 * set_layers or remove records changes in the shared culled set, update_view_gpu_culled_meshes
 * applies them to a view, and clear_lists empties the records before the next frame.
 */
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"

#include <gtest/gtest.h>

#include "kelvo/lit_renderer/mesh/morph_buffers.hpp"
#include "kelvo/lit_renderer/mesh/skin_buffers.hpp"

namespace kelvo::lit_renderer {
namespace {

fw::Entity entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }

std::vector<fw::Entity> mains(const std::vector<render::VisibleEntityPair>& pairs) {
  std::vector<fw::Entity> out;
  for (const auto& p : pairs) out.push_back(p.second.entity);
  return out;
}

// Uses at, which throws on a missing key, so a view must hold the mesh class even when its lists
// are empty.
const render::RenderVisibleEntitiesClass& mesh_class(const render::RenderVisibleEntities& v) {
  return v.classes.at(mesh_visibility_class());
}

// Layers are bit masks: layer 1 is 1 << 1 = 2, which shares no bit with entity 1's mask of 1.
TEST(GpuCulledViewLists, a_new_view_on_layer_1_sees_only_the_layer_1_mesh) {
  RenderGpuCulledEntities culled;
  culled.set_layers(entity(1), {1ull << 0}, true);
  culled.set_layers(entity(2), {1ull << 1}, true);
  render::RenderVisibleEntities view;
  update_view_gpu_culled_meshes(view, std::vector<std::uint64_t>{1ull << 1}, true, culled);
  EXPECT_EQ(mains(mesh_class(view).added_entities), std::vector<fw::Entity>{entity(2)});
  EXPECT_EQ(mesh_class(view).entities_gpu_culling.size(), 1u);
}

TEST(GpuCulledViewLists, a_mesh_moving_from_layer_0_to_2_changes_views) {
  RenderGpuCulledEntities culled;
  culled.set_layers(entity(1), {1ull << 0}, true);
  render::RenderVisibleEntities layer0, layer2;
  update_view_gpu_culled_meshes(layer0, view_layer_words(nullptr), true, culled);
  update_view_gpu_culled_meshes(layer2, std::vector<std::uint64_t>{1ull << 2}, true, culled);
  // Without this the first frame's additions would still be listed when the move is applied.
  culled.clear_lists();
  culled.set_layers(entity(1), {1ull << 2}, true);
  EXPECT_EQ(culled.changed, std::vector<fw::Entity>{entity(1)});
  // The false argument marks a view that already has its lists, so it is updated from the recorded
  // changes. Layer 0 loses the mesh and layer 2 gains it from the same single change.
  update_view_gpu_culled_meshes(layer0, view_layer_words(nullptr), false, culled);
  update_view_gpu_culled_meshes(layer2, std::vector<std::uint64_t>{1ull << 2}, false, culled);
  EXPECT_EQ(mains(mesh_class(layer0).removed_entities), std::vector<fw::Entity>{entity(1)});
  EXPECT_EQ(mains(mesh_class(layer2).added_entities), std::vector<fw::Entity>{entity(1)});
  EXPECT_TRUE(mesh_class(layer0).entities_gpu_culling.empty());
}

TEST(GpuCulledViewLists, removal_of_an_unseen_mesh_appends_nothing_and_no_layers_means_layer_0) {
  RenderGpuCulledEntities culled;
  culled.set_layers(entity(1), {1ull << 3}, true);
  render::RenderVisibleEntities view;
  // A null layer pointer stands for layer 0, while the mesh sits on layer 3, so the view never
  // lists it.
  update_view_gpu_culled_meshes(view, view_layer_words(nullptr), true, culled);
  EXPECT_TRUE(mesh_class(view).added_entities.empty());
  culled.clear_lists();
  culled.remove(entity(1));
  culled.added.push_back(entity(7));  // added without a layer entry: every view sees it
  culled.set_layers(entity(5), {1ull}, true);
  update_view_gpu_culled_meshes(view, view_layer_words(nullptr), false, culled);
  EXPECT_TRUE(mesh_class(view).removed_entities.empty());
  // Entity 7 was recorded before entity 5, yet 5 is expected first: the view's additions come in
  // entity order, not in recording order.
  EXPECT_EQ(mains(mesh_class(view).added_entities), (std::vector<fw::Entity>{entity(5), entity(7)}));
}

TEST(GpuCulledLayers, set_layers_records_only_real_changes) {
  RenderGpuCulledEntities c;
  c.set_layers(entity(1), {1}, false);  // unknown and not GPU-culled: nothing
  EXPECT_TRUE(c.added.empty() && c.layers.empty());
  c.set_layers(entity(1), {1}, true);
  c.set_layers(entity(1), {1}, true);
  EXPECT_EQ(c.added.size(), 1u);
  EXPECT_TRUE(c.changed.empty());
  // The second word is zero, so the layers themselves are the same; the differing length alone
  // counts as a change.
  c.set_layers(entity(1), {1, 0}, true);  // another word count
  EXPECT_EQ(c.changed.size(), 1u);
  c.set_layers(entity(1), {1}, false);
  // The entity is already gone after the first call, so the repeat must not record a second
  // removal.
  c.set_layers(entity(1), {1}, false);
  EXPECT_EQ(c.removed.size(), 1u);
  c.remove(entity(9));  // unknown: still recorded
  EXPECT_EQ(c.removed.size(), 2u);
}

TEST(MeshInstanceBookkeeping, skin_and_morph_flags_and_requeue) {
  RenderMeshInstances instances = RenderMeshInstances::cpu();
  for (std::uint32_t i = 1; i <= 3; ++i) (*instances.cpu_map())[entity(i)] = CpuMeshInstance{};
  SkinUniformBuffers skins(true);
  skins.insert(entity(1), {}, std::vector<fw::Mat4>(1, fw::Mat4::IDENTITY));
  skins.insert(entity(9), {}, std::vector<fw::Mat4>(1, fw::Mat4::IDENTITY));  // no instance: ignored
  MorphIndexMaps morphs = MorphIndexMaps::for_storage(true);
  std::get<MorphIndexMapsStorage>(morphs.maps).placements[entity(1)] = {};
  std::get<MorphIndexMapsStorage>(morphs.maps).placements[entity(2)] = {};
  mark_previous_skin_and_morph_flags(instances, skins, morphs);
  // Entity 1 has both a skin and morph weights, entity 2 only morph weights. The morph flag is
  // therefore 16 and the skin flag 8, and 8 + 16 = 24.
  EXPECT_EQ(instances.cpu_map()->at(entity(1)).shared.flags, 24);
  EXPECT_EQ(instances.cpu_map()->at(entity(2)).shared.flags, 16);
  EXPECT_EQ(instances.cpu_map()->at(entity(3)).shared.flags, 0);

  MeshesToReextractNextFrame reextract;
  RenderMeshInstances empty = RenderMeshInstances::gpu();
  requeue_mesh_instances(empty, reextract);
  EXPECT_TRUE(reextract.entities.empty());
  requeue_mesh_instances(instances, reextract);
  // Requeueing moves all three entities to the list for the next frame and leaves the store empty,
  // still in CPU mode.
  EXPECT_EQ(reextract.entities.size(), 3u);
  EXPECT_EQ(instances.size(), 0u);
  EXPECT_FALSE(instances.gpu_building());
}

}  // namespace
}  // namespace kelvo::lit_renderer
