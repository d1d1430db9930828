/*
 * Checks how draws are grouped and ordered, using plain values and no device. Two tests call free
 * functions on literal arguments: one compares batch set and bin keys, the other the bin kind
 * chosen from the batching flag and the GPU level. The last test fills a transparent phase, runs
 * the distance update once, and then reads the order and the stored distances back from the same
 * items.
 */
#include "kelvo/render_passes/prepass/phase_items.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fw/scene/mesh.hpp"

namespace kelvo::render_passes {
namespace {

fw::UntypedAssetId mesh(std::uint32_t i) { return fw::UntypedAssetId(fw::TypeId::of<fw::Mesh>(), fw::AssetIndex{i, 0}); }

TEST(MainPassPhaseItems, batch_sets_and_bins_split_on_their_own_fields) {
  const MeshSlabIds slabs{1, 2, 3, std::nullopt};
  const auto a = opaque_batch_set_key(10, 4, 7, slabs, std::nullopt);
  // Same material, pipeline and slabs, another mesh: one batch set, two bins.
  EXPECT_EQ(a, opaque_batch_set_key(10, 4, 7, slabs, std::nullopt));
  EXPECT_NE(mesh_bin_key(mesh(1)), mesh_bin_key(mesh(2)));
  struct Row {
    const char* what;
    render::OpaquePhaseBatchSetKey key;
  };
  // Each row differs from the first key in one argument only, so a field left out of the
  // comparison shows up by name. The index slab row drops slab 2 to none, and the lightmap row
  // goes from none to slab 0, so slab 0 must not compare equal to having no slab.
  const Row rows[] = {
      {"pipeline", opaque_batch_set_key(11, 4, 7, slabs, std::nullopt)},
      {"draw function", opaque_batch_set_key(10, 5, 7, slabs, std::nullopt)},
      {"material group", opaque_batch_set_key(10, 4, 8, slabs, std::nullopt)},
      {"vertex slab", opaque_batch_set_key(10, 4, 7, {9, 2, 3, std::nullopt}, std::nullopt)},
      {"index slab", opaque_batch_set_key(10, 4, 7, {1, std::nullopt, 3, std::nullopt}, std::nullopt)},
      {"metadata slab", opaque_batch_set_key(10, 4, 7, {1, 2, 4, std::nullopt}, std::nullopt)},
      {"morph slab", opaque_batch_set_key(10, 4, 7, {1, 2, 3, 5}, std::nullopt)},
      {"lightmap slab", opaque_batch_set_key(10, 4, 7, slabs, 0u)},
  };
  for (const Row& r : rows) EXPECT_NE(r.key, a) << r.what;
  // The alpha-mask key has no lightmap slab.
  EXPECT_EQ(alpha_mask_batch_set_key(10, 4, 7, slabs), a.base);
}

TEST(MainPassPhaseItems, filing_follows_automatic_batching_and_the_gpu_level) {
  using L = render::GpuPreprocessingLevel;
  EXPECT_EQ(binned_mesh_kind(true, L::PreprocessAndCull), render::BinKind::MultiDraw);
  // Multi-draw needs the culling level as well as batching; preprocessing without culling is filed
  // like no preprocessing at all.
  EXPECT_EQ(binned_mesh_kind(true, L::PreprocessOnly), render::BinKind::Batched);
  EXPECT_EQ(binned_mesh_kind(true, L::Off), render::BinKind::Batched);
  EXPECT_EQ(binned_mesh_kind(false, L::PreprocessAndCull), render::BinKind::Unbatched);
}

TEST(MainPassPhaseItems, distances_use_the_sort_point_and_depth_bias) {
  render::SortedRenderPhase<Transparent3d> phase;
  auto item = [](std::uint32_t i, std::optional<fw::Vec3> point, float bias) {
    Transparent3d t;
    // The index i is the only thing that tells the items apart when the order is read back.
    t.entity_pair = {fw::Entity::PLACEHOLDER, fw::Entity::from_raw(i, 1)};
    t.sort_position = {point, bias};
    return t;
  };
  phase.insert(item(1, fw::Vec3{0, 0, -5}, 0.0f));
  phase.insert(item(2, std::nullopt, 100.0f));  // no sort point: first, whatever the bias
  phase.insert(item(3, fw::Vec3{0, 0, -5}, 2.0f));
  phase.insert(item(4, fw::Vec3{0, 0, -9}, 0.0f));
  // A view at the origin looking down -z: depth = -z.
  update_sorted_phase_distances(phase, {0, 0, -1, 0});
  std::vector<std::uint32_t> order;
  for (std::size_t i = 0; i < phase.items.size(); ++i) order.push_back(phase.items.at_index(i).second.entity().main.index());
  // The distances are -infinity for item 2, 5 for item 1, 5 + 2 = 7 for item 3 and 9 for item 4.
  // Sorting them in ascending order moves item 2 ahead of item 1, which was inserted first.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 1, 3, 4}));
  EXPECT_EQ(phase.items.at_index(0).second.distance, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(phase.items.at_index(2).second.distance, 7.0f);  // bias shifts, the point stays
  EXPECT_EQ(phase.items.at_index(2).second.sort_position.translation->z, -5.0f);
}

}  // namespace
}  // namespace kelvo::render_passes
