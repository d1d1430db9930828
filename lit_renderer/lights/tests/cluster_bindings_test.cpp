/*
 * Checks how clusterable elements are extracted and packed into index lists with per-cluster
 * offsets and counts. The input is a flat sequence in which a header opens a cluster and its
 * objects follow. Storage mode is expected to keep a placeholder for an object without an index,
 * while uniform mode leaves it out and adjusts the counts, within fixed buffer sizes.
 */
#include "kelvo/lit_renderer/lights/cluster_bindings.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fw/testing/log_capture.hpp"

namespace kelvo::lit_renderer {
namespace {

using Kind = ClusterableElementKind;

fw::Entity entity(std::uint32_t index) { return fw::Entity::from_raw(index, 1); }

// The arguments follow the order of the counts array, so probes land at position 3; the last two
// kinds stay at zero.
ClusterableElement header(std::uint32_t points, std::uint32_t spots, std::uint32_t rects = 0,
                          std::uint32_t probes = 0) {
  return ClusterableElement::header({points, spots, rects, probes, 0, 0});
}
ClusterableElement light(std::uint32_t id) { return ClusterableElement::of(Kind::Light, entity(id)); }

// Reads one packed index, lowest byte first: i = 5 selects word 1 and shifts it by 8.
std::uint8_t index_byte(const ViewClusterBindings& b, std::size_t i) {
  return static_cast<std::uint8_t>(b.uniform_index_words[i / 4] >> (8 * (i % 4)));
}

// Entities 99 and 41 are left out of the maps on purpose. Their placeholders keep the list at four
// entries, so the header's counts still match it.
TEST(ClusterBindings, storage_mode_keeps_counts_and_pushes_placeholders) {
  const std::unordered_map<fw::Entity, std::uint32_t> indices{{entity(1), 7}, {entity(2), 3}};
  const std::unordered_map<fw::Entity, std::uint32_t> probes{{entity(40), 1}};
  const std::vector<ClusterableElement> elements{
      header(0, 0),
      header(1, 1, 0, 2),
      light(1),
      light(99),
      ClusterableElement::of(Kind::ReflectionProbe, entity(40)),
      ClusterableElement::of(Kind::ReflectionProbe, entity(41)),
  };
  fw::testing::LogCapture log;
  ViewClusterBindings b;
  pack_cluster_bindings(elements, indices, {.reflection_probes = &probes}, ClusterBufferMode::Storage, b);
  EXPECT_EQ(b.n_offsets, 2u);
  EXPECT_EQ(b.n_indices, 4u);
  ASSERT_EQ(b.storage_offsets.size(), 2u);
  EXPECT_EQ(b.storage_offsets[0].offset, 0u);
  // The first cluster is empty, so the second starts at offset 0 as well.
  EXPECT_EQ(b.storage_offsets[1].offset, 0u);
  EXPECT_EQ(b.storage_offsets[1].counts[1], 1u);
  EXPECT_EQ(b.storage_indices, (std::vector<std::uint32_t>{7, CLUSTER_INDEX_PLACEHOLDER, 1, CLUSTER_INDEX_PLACEHOLDER}));
  EXPECT_TRUE(log.contains("Clustered light or decal 99v1 had no assigned index!"));
  EXPECT_TRUE(log.contains("Clustered reflection probe 41v1 had no assigned index"));
  EXPECT_EQ(b.offsets_and_counts_bytes().size(), 64u);

  ViewClusterBindings empty;
  pack_cluster_bindings({}, indices, {}, ClusterBufferMode::Storage, empty);
  // With no elements, one 4-byte index and one 32-byte cluster record are still expected, so
  // neither buffer has zero size.
  EXPECT_EQ(empty.index_list_bytes().size(), 4u);
  EXPECT_EQ(empty.offsets_and_counts_bytes().size(), 32u);
}

TEST(ClusterBindings, uniform_mode_packs_bytes_and_words) {
  std::unordered_map<fw::Entity, std::uint32_t> indices;
  for (std::uint32_t i = 0; i < 8; ++i) indices[entity(i)] = 10 + i;
  std::vector<ClusterableElement> elements{header(3, 3)};
  for (std::uint32_t i = 0; i < 6; ++i) elements.push_back(light(i));
  // The trailing empty cluster shows that the offset advanced by the six lights before it.
  elements.push_back(header(0, 0));
  ViewClusterBindings b;
  pack_cluster_bindings(elements, indices, {}, ClusterBufferMode::Uniform, b);
  // Both buffers keep their full size however few entries are used: 16384 one-byte indices, and
  // 4096 cluster words of 4 bytes.
  EXPECT_EQ(b.index_list_bytes().size(), 16384u);
  EXPECT_EQ(b.offsets_and_counts_bytes().size(), 16384u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(index_byte(b, i), 10 + i);
  // Index 5 lives in bits 15..8 of the second word.
  EXPECT_EQ((b.uniform_index_words[1] >> 8) & 0xFF, 15u);
  EXPECT_EQ(b.uniform_cluster_words[0], pack_uniform_cluster_word(0, 3, 3));
  EXPECT_EQ(b.uniform_cluster_words[1], pack_uniform_cluster_word(6, 0, 0));
  // The largest offset and counts, 14 + 9 + 9 bits, fill the word exactly.
  EXPECT_EQ(pack_uniform_cluster_word(0x3FFF, 0x1FF, 0x1FF), 0xFFFFFFFFu);
}

// The header announces 3 points and 2 spots, but only 1 point and 2 spots can be indexed. The
// stored counts must shrink to match, or a reader would take spots for points.
TEST(ClusterBindings, uniform_mode_leaves_out_what_it_cannot_index_and_counts_what_it_pushed) {
  std::unordered_map<fw::Entity, std::uint32_t> indices{{entity(1), 1}, {entity(2), 2}, {entity(3), 250},
                                                        {entity(4), 4}};
  // Points: 1, unknown 9 (no index), 3 (past the 204-record list); spots: 2, 4.
  const std::vector<ClusterableElement> elements{header(3, 2), light(1), light(9), light(3), light(2), light(4)};
  ViewClusterBindings b;
  pack_cluster_bindings(elements, indices, {}, ClusterBufferMode::Uniform, b);
  EXPECT_EQ(b.n_indices, 3u);
  EXPECT_EQ(b.uniform_index_words[0], 1u | (2u << 8) | (4u << 16));  // no 0xFF spilled over the neighbours
  EXPECT_EQ(b.uniform_cluster_words[0], pack_uniform_cluster_word(0, 1, 2));
}

TEST(ClusterBindings, uniform_mode_drops_the_4097th_header_and_stops_at_16384_indices) {
  std::unordered_map<fw::Entity, std::uint32_t> indices{{entity(1), 1}};
  std::vector<ClusterableElement> elements;
  // 4098 empty headers and the one below make 4099, which is 3 more than the 4096 that fit, hence
  // three messages.
  for (int c = 0; c < 4098; ++c) elements.push_back(header(0, 0));
  elements.push_back(header(1, 0));
  elements.push_back(light(1));
  fw::testing::LogCapture log;
  ViewClusterBindings b;
  pack_cluster_bindings(elements, indices, {}, ClusterBufferMode::Uniform, b);
  EXPECT_EQ(b.n_offsets, 4096u);
  EXPECT_EQ(log.count("cluster offset and count out of bounds!"), 3u);
  EXPECT_EQ(b.n_indices, 1u);  // indices keep being pushed after dropped headers

  std::vector<ClusterableElement> many;
  // 4096 clusters of 5 ask for 20480 indices. The first 3276 clusters use 16380, so the cluster at
  // position 3276 gets the last 4 and the packing stops there.
  for (int c = 0; c < 4096; ++c) {
    many.push_back(header(5, 0));
    for (int i = 0; i < 5; ++i) many.push_back(light(1));
  }
  log.clear();
  // Reusing b also shows that the counts and words of the previous packing do not leak into this
  // one.
  pack_cluster_bindings(many, indices, {}, ClusterBufferMode::Uniform, b);
  EXPECT_EQ(b.n_indices, 16384u);
  EXPECT_EQ(log.count("Clusterable object index lists are full!"), 1u);
  // Cluster 3276 holds 5 indices from 16380; 3277 got the 4 that fit, and no later cluster was written.
  EXPECT_EQ(b.uniform_cluster_words[3275], pack_uniform_cluster_word(16375, 5, 0));
  EXPECT_EQ(b.uniform_cluster_words[3276], pack_uniform_cluster_word(16380, 4, 0));
  EXPECT_EQ(b.uniform_cluster_words[3277], 0u);
}

// The kind comes from the lookup's flags, not from the header's counts. Object 2 is both light and
// decal and must come out as a decal.
TEST(ClusterBindings, extraction_keeps_kinds_and_decals_win_over_lights) {
  fw::Clusters clusters;
  clusters.counts = {{3, 0, 0, 1, 0, 0}};
  clusters.first_object = {0};
  clusters.objects = {entity(1), entity(2), entity(3), entity(4)};
  const ClusteredObjectLookup lookup = [](fw::Entity e) -> std::optional<ClusteredObjectInfo> {
    switch (e.index()) {
      case 1: return ClusteredObjectInfo{.render_entity = fw::Entity::from_raw(101, 1), .is_light = true};
      case 2: return ClusteredObjectInfo{.render_entity = fw::Entity::from_raw(102, 1), .is_light = true, .is_decal = true};
      // Without a render entity the element is expected to keep the main-world entity.
      case 3: return ClusteredObjectInfo{.render_entity = std::nullopt, .is_reflection_probe = true};
      default: return std::nullopt;
    }
  };
  fw::testing::LogCapture log;
  ExtractedClusterableObjects out;
  extract_clusterable_objects(clusters, lookup, out);
  // One header and three objects: object 4 is unknown to the lookup, so it is logged and skipped.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].kind, Kind::Header);
  EXPECT_EQ(out[0].counts[3], 1u);
  EXPECT_EQ(out[1].kind, Kind::Light);
  EXPECT_EQ(out[1].entity, fw::Entity::from_raw(101, 1));
  EXPECT_EQ(out[2].kind, Kind::Decal);
  EXPECT_EQ(out[3].kind, Kind::ReflectionProbe);
  EXPECT_EQ(out[3].entity, entity(3));
  EXPECT_TRUE(log.contains("Couldn't find clustered object 4v1 in the main world"));
}

}  // namespace
}  // namespace kelvo::lit_renderer
