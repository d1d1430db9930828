/*
 * Runs the cluster preparation system once per test on a software GPU and reads back what it left
 * on each view entity. A view goes in as a flat element list, where a header with per-kind counts
 * opens each cluster and its objects follow. It comes out as an index list plus one
 * offset-and-counts record per cluster. Lights are looked up in a global entity-to-index map,
 * probes in maps held by the view itself, and entities not found there become the placeholder.
 * Maps and views have to be in place before the schedule runs.
 */
#include "kelvo/lit_renderer/shadows/prepare_clusters.hpp"

#include <gtest/gtest.h>

#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

// The flag picks the form of the buffers: true gives the storage lists, false the packed uniform
// blocks. The GPU is declared first so that it is destroyed last, after the world holding the
// device and queue taken from it.
struct ClusterPrep {
  render::testing::SoftwareGpu gpu;
  fw::World world;
  fw::Schedule schedule{fw::label<render::Render>()};
  explicit ClusterPrep(bool storage) {
    world.insert_resource(render::RenderDevice{gpu.pair.first});
    world.insert_resource(render::RenderQueue{gpu.pair.second});
    world.insert_resource(GlobalClusterableObjectMeta{storage});
    world.insert_resource(LightRenderSummary{});
    world.insert_resource(LitViewCounts{});
    schedule.add_systems(fw::system("volmar_pbr::cluster::prepare_clusters", &prepare_clusters));
  }
};

// One cluster with a light of clustered index 5 and one without an index
// (placeholder), then an empty cluster.
ViewClusterableObjects list(fw::Entity indexed, fw::Entity unindexed) {
  ViewClusterableObjects v;
  // The first header count is the number of lights, so 2 claims the next two elements and the
  // all-zero header is a cluster of its own.
  v.elements = {ClusterableElement::header({2, 0, 0, 0, 0, 0}),
                ClusterableElement::of(ClusterableElementKind::Light, indexed),
                ClusterableElement::of(ClusterableElementKind::Light, unindexed),
                ClusterableElement::header({0, 0, 0, 0, 0, 0})};
  return v;
}

TEST(PrepareClusters, storage_lists_hold_the_clustered_indices_and_report_the_grid) {
  ClusterPrep p(true);
  const fw::Entity indexed = p.world.spawn_empty().id();
  const fw::Entity unindexed = p.world.spawn_empty().id();
  // Only this light enters the map; the other one is left out on purpose to get the placeholder.
  p.world.resource_mut<GlobalClusterableObjectMeta>().write().entity_to_index[indexed] = 5;
  const fw::Entity view =
      p.world.spawn(list(indexed, unindexed), ExtractedClusterConfig{1.0f, 50.0f, {4, 3, 2}}).id();
  // This view has neither elements nor a cluster config, so the grid reported at the end can only
  // come from the first view.
  const fw::Entity empty_view = p.world.spawn(ViewClusterableObjects{}).id();
  p.schedule.run(p.world);
  const ViewClusterBuffers* buffers = p.world.get<ViewClusterBuffers>(view);
  ASSERT_NE(buffers, nullptr);
  ASSERT_NE(buffers->storage(), nullptr);
  EXPECT_EQ(buffers->storage()->clusterable_object_index_lists.value,
            (std::vector<std::uint32_t>{5u, CLUSTER_INDEX_PLACEHOLDER}));
  ASSERT_EQ(buffers->storage()->cluster_offsets_and_counts.value.size(), 2u);
  // The empty cluster still gets a record, and its offset is the running total: 0 plus the 2
  // entries of the first cluster.
  EXPECT_EQ(buffers->storage()->cluster_offsets_and_counts.value[1].offset, 2u);
  EXPECT_TRUE(buffers->storage()->clusterable_object_index_lists.buffer().has_value());
  // An empty list still uploads one element of each.
  const ViewClusterBuffers* empty = p.world.get<ViewClusterBuffers>(empty_view);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->storage()->clusterable_object_index_lists.value.size(), 1u);
  EXPECT_EQ(empty->storage()->cluster_offsets_and_counts.value.size(), 1u);
  const LightRenderReport r = p.world.resource<LightRenderSummary>().read();
  // The total is 2 + 0: the single element uploaded for the empty view is padding and is not
  // counted.
  EXPECT_EQ(r.cluster_indices, 2u);
  // Both views were given cluster buffers: the exit summary's cluster views.
  EXPECT_EQ(p.world.resource<LitViewCounts>().counts->cluster.load(), 2u);
  EXPECT_EQ(r.cluster_grid, (fw::UVec3{4, 3, 2}));
}

TEST(PrepareClusters, uniform_blocks_pack_indices_and_cluster_words) {
  ClusterPrep p(false);
  const fw::Entity indexed = p.world.spawn_empty().id();
  p.world.resource_mut<GlobalClusterableObjectMeta>().write().entity_to_index[indexed] = 5;
  const fw::Entity other = p.world.spawn_empty().id();
  p.world.resource_mut<GlobalClusterableObjectMeta>().write().entity_to_index[other] = 9;
  const fw::Entity view = p.world.spawn(list(indexed, other)).id();
  p.schedule.run(p.world);
  const ViewClusterBuffers::Uniform* u = p.world.get<ViewClusterBuffers>(view)->uniform();
  ASSERT_NE(u, nullptr);
  // Indices are packed one per byte, lowest byte first: 5 + 9 * 256 = 2309.
  EXPECT_EQ(u->clusterable_object_index_lists.value[0].x, 5u | (9u << 8));
  // Successive clusters fill successive components of the same vector: x holds offset 0 with two
  // lights, y holds offset 2 with none.
  EXPECT_EQ(u->cluster_offsets_and_counts.value[0].x, pack_uniform_cluster_word(0, 2, 0));
  EXPECT_EQ(u->cluster_offsets_and_counts.value[0].y, pack_uniform_cluster_word(2, 0, 0));
  EXPECT_EQ(p.world.get<ViewClusterCounts>(view)->indices, 2u);
}

TEST(PrepareClusters, probes_take_their_position_in_the_views_gathered_list_and_others_the_placeholder) {
  ClusterPrep p(true);
  const fw::Entity kept = p.world.spawn_empty().id();
  const fw::Entity dropped = p.world.spawn_empty().id();
  const fw::Entity volume = p.world.spawn_empty().id();
  ViewClusterableObjects v;
  // The fourth count is reflection probes and the fifth irradiance volumes, so 2 and 1 cover the
  // three elements below in that order.
  v.elements = {ClusterableElement::header({0, 0, 0, 2, 1, 0}),
                ClusterableElement::of(ClusterableElementKind::ReflectionProbe, kept),
                ClusterableElement::of(ClusterableElementKind::ReflectionProbe, dropped),
                ClusterableElement::of(ClusterableElementKind::IrradianceVolume, volume)};
  RenderViewEnvironmentMaps reflection;
  // The dropped probe gets no entry, as if the view had not gathered it, while the volume uses a
  // separate map with its own positions.
  reflection.entity_to_probe_index[kept] = 3;
  RenderViewIrradianceVolumes irradiance;
  irradiance.entity_to_probe_index[volume] = 1;
  const fw::Entity view = p.world.spawn(v, std::move(reflection), std::move(irradiance)).id();
  const fw::Entity bare = p.world.spawn(v).id();  // a view without gathered probes
  p.schedule.run(p.world);
  EXPECT_EQ(p.world.get<ViewClusterBuffers>(view)->storage()->clusterable_object_index_lists.value,
            (std::vector<std::uint32_t>{3u, CLUSTER_INDEX_PLACEHOLDER, 1u}));
  // The parentheses matter: they make three copies of the placeholder, where braces would make a
  // two-element list.
  EXPECT_EQ(p.world.get<ViewClusterBuffers>(bare)->storage()->clusterable_object_index_lists.value,
            std::vector<std::uint32_t>(3, CLUSTER_INDEX_PLACEHOLDER));
}

}  // namespace
}  // namespace kelvo::lit_renderer
