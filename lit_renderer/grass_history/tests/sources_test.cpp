// Source extraction: one stop per failing check in its order, the cohort
// quota before slot collisions, sorting, and the reserved tags.

#include "kelvo/lit_renderer/grass_history/sources.hpp"

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "grass_meshes.hpp"

namespace kelvo::lit_renderer::grass_history {
namespace {

using testing::blade_mesh;

// Checks collect_grass_history_sources from both sides: candidates it must refuse, each with its
// exact fatal message, and sets it must accept and return ordered by slot. Both tests start from
// candidates that pass and spoil one property at a time, so a failure points at one check. The
// second argument, a list of entity and tag pairs, stays empty until the reserved-tag cases at the
// end.
SourceCandidate candidate(std::uint32_t slot, const fw::Mesh* mesh, std::uint32_t entity = 0) {
  SourceCandidate c;
  // Zero stands for "use the slot as the entity index", so a candidate on entity 0 cannot be asked
  // for. Slot, history slot and mesh tag agree by default, which the tag check requires.
  c.entity = fw::Entity::from_raw(entity == 0 ? slot : entity, 0);
  c.mesh_id = render::MeshId(fw::AssetIndex{slot, 0});
  c.mesh = mesh;
  c.history = GrassCommittedHistory{0, slot};
  c.mesh_tag = slot;
  return c;
}

TEST(GrassHistorySources, each_failing_check_stops_with_its_message) {
  const fw::Mesh good = blade_mesh(1);
  fw::Mesh strip(fw::PrimitiveTopology::TriangleStrip);
  strip.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3({{0, 0, 0}}));
  strip.insert_indices(fw::Indices::u32({0}));
  fw::Mesh weights = blade_mesh(1);
  weights.insert_attribute(fw::mesh_attributes::JOINT_WEIGHT,
                           fw::VertexAttributeValues::float32x4(std::vector<fw::Vec4>(10, fw::Vec4{1, 0, 0, 0})));
  fw::Mesh u16 = blade_mesh(1);
  // This replaces the 32-bit indices with 16-bit ones. The row for this mesh and the one for the
  // mesh without indices expect the same message, as one check covers both.
  u16.insert_indices(fw::Indices::u16({0, 1, 2}));
  fw::Mesh unindexed = blade_mesh(1);
  (void)unindexed.remove_indices();
  fw::Mesh taken_source = blade_mesh(1);
  (void)taken_source.take_gpu_data();
  struct Row {
    std::string message;
    SourceCandidate c;
  };
  // Slot 70 is also out of the 1 to 64 range, so only the check order decides which message
  // appears.
  SourceCandidate skinned = candidate(70, &good);  // skinning is looked at before the slot
  skinned.skinned = true;
  SourceCandidate other_tag = candidate(3, &good);
  other_tag.mesh_tag = 4;
  const Row rows[] = {
      {"grass committed history does not admit skinning", skinned},
      {"grass history tag ABI mismatch", candidate(0, &good)},
      {"grass history tag ABI mismatch", candidate(65, &good)},
      {"grass history tag ABI mismatch", other_tag},
      {"grass history retains CPU source topology", candidate(1, nullptr)},
      {"grass history triangle-list admission", candidate(1, &strip)},
      {std::string(fw::Mesh::EXTRACTED_TEXT), candidate(1, &taken_source)},
      {"grass history skin unsupported", candidate(1, &weights)},
      {"grass history admits U32 indexed source only", candidate(1, &u16)},
      {"grass history admits U32 indexed source only", candidate(1, &unindexed)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    EXPECT_FATAL((void)collect_grass_history_sources(std::span(&r.c, 1), {}), r.message);
  }
}

TEST(GrassHistorySources, cohort_quota_sorting_duplicates_and_reserved_tags) {
  const fw::Mesh good = blade_mesh(1);
  std::vector<SourceCandidate> full;
  // Filled from 64 down to 1, so the ascending slots expected below can only come from sorting. 64
  // candidates are exactly the quota and must still pass.
  for (std::uint32_t s = 64; s >= 1; --s) full.push_back(candidate(s, &good));
  const auto sources = collect_grass_history_sources(full, {});
  ASSERT_EQ(sources.size(), 64u);
  for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(sources[i].slot, i + 1);
  EXPECT_EQ(*sources[0].indices, *good.indices()->as_u32());

  std::vector<SourceCandidate> over = full;
  over.push_back(candidate(5, &good, 100));  // 65 sources, slot 5 twice: the quota is checked first
  EXPECT_FATAL((void)collect_grass_history_sources(over, {}), "grass history cohort quota exceeded");
  // The entities differ (1 and 2), so the shared slot 5 alone causes the refusal.
  const std::vector<SourceCandidate> twice{candidate(5, &good, 1), candidate(5, &good, 2)};
  EXPECT_FATAL((void)collect_grass_history_sources(twice, {}), "grass history duplicate slot");

  const std::vector<SourceCandidate> one{candidate(7, &good)};
  // None of these may collide: 0 and 65 lie outside the slot range, and the last pair is the
  // candidate's own entity carrying its own tag 7.
  const std::pair<fw::Entity, std::uint32_t> free_tags[] = {{fw::Entity::from_raw(50, 0), 0},
                                                            {fw::Entity::from_raw(51, 0), 65},
                                                            {fw::Entity::from_raw(7, 0), 7}};
  EXPECT_EQ(collect_grass_history_sources(one, free_tags).size(), 1u);
  // The same tag 7 on entity 52, which is not the source holding slot 7, is a collision.
  const std::pair<fw::Entity, std::uint32_t> collision[] = {{fw::Entity::from_raw(52, 0), 7}};
  EXPECT_FATAL((void)collect_grass_history_sources(one, collision), "reserved grass history tag collision");
}

}  // namespace
}  // namespace kelvo::lit_renderer::grass_history
