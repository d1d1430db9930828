// The fixture's count variable and its meshes: the blade layout the grass
// history admits, and a sway that moves tips but never roots.

#include "kelvo/game/grass_fixture/grass_fixture.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "kelvo/lit_renderer/grass_history/sources.hpp"

namespace kelvo::game::grass_fixture {
namespace {

TEST(GrassFixture, count_values) {
  EXPECT_EQ(fixture_count_from(fw::EnvValue::absent()), std::nullopt);
  EXPECT_EQ(fixture_count_from(fw::EnvValue::value_of("1")), 1u);
  EXPECT_EQ(fixture_count_from(fw::EnvValue::value_of("64")), 64u);
  for (const char* bad : {"0", "65", "", "x", "+4", " 4", "100"})
    EXPECT_EQ(fixture_count_from(fw::EnvValue::value_of(bad)), std::nullopt) << bad;
}

TEST(GrassFixture, meshes_are_admitted_sources_and_the_sway_moves_only_tips) {
  const fw::Mesh mesh = fixture_mesh(3, 0.0f);
  lit_renderer::grass_history::SourceCandidate c;
  c.entity = fw::Entity::from_raw(3, 0);
  c.mesh = &mesh;
  c.history = {0, 3};
  c.mesh_tag = 3;
  const auto sources = lit_renderer::grass_history::collect_grass_history_sources(std::span(&c, 1), {});
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(mesh.count_vertices(), BLADES_PER_MESH * 10);
  EXPECT_EQ(sources[0].indices->size(), BLADES_PER_MESH * 24);
  EXPECT_EQ(mesh.get_vertex_size(), 48u);
  fw::Mesh later = mesh;
  sway_fixture_mesh(later, 3, 0.7f);
  const auto a = mesh.attribute(fw::mesh_attributes::POSITION)->bytes();
  const auto b = later.attribute(fw::mesh_attributes::POSITION)->bytes();
  EXPECT_EQ(std::memcmp(a.data(), b.data(), 24), 0) << "blade 0's root pair stays";
  EXPECT_NE(std::memcmp(a.data() + 8 * 12, b.data() + 8 * 12, 24), 0) << "its tip pair moves";
}


TEST(GrassPhaseDriver, the_plan_names_the_four_lens_phases_and_drops_anything_else) {
  EXPECT_TRUE(phase_plan_from(fw::EnvValue::absent(), 64).empty());
  const auto plan = phase_plan_from(fw::EnvValue::value_of("11,12,x,13,14,15,,3"), 64);
  ASSERT_EQ(plan.size(), 4u);
  const char* labels[4] = {"lens-policy-enable", "continuous-lens-wind", "lens-depth-change", "lens-depth-held"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(plan[i].ordinal, 11 + i);
    EXPECT_EQ(plan[i].label, labels[i]);
    EXPECT_EQ(plan[i].expected_sources, 64u);
    EXPECT_EQ(plan[i].expected_valid_previous, 64u);
    EXPECT_TRUE(plan[i].require_coverage);
    EXPECT_FALSE(plan[i].bootstrap);
    lit_renderer::grass_history::check_phase_shape(plan[i]);  // every filed phase passes the capture's shape check
  }
}

TEST(GrassPhaseDriver, each_phase_is_filed_for_one_later_frame_once_the_previous_target_is_well_past) {
  GrassPhaseDriver driver{phase_plan_from(fw::EnvValue::value_of("12,14"), 16), 0};
  lit_renderer::grass_history::FixtureCaptureRequest request;
  EXPECT_TRUE(drive_phases(driver, request, 5));
  ASSERT_TRUE(request.request);
  EXPECT_EQ(request.request->ordinal, 12u);
  EXPECT_EQ(request.request->target_extracted_frame, 5 + PHASE_LEAD_FRAMES);
  const std::uint32_t next = 5 + PHASE_LEAD_FRAMES + PHASE_SPACING_FRAMES;
  EXPECT_FALSE(drive_phases(driver, request, next - 1)) << "the capture of 12 may still be in flight";
  EXPECT_EQ(request.request->ordinal, 12u);
  EXPECT_TRUE(drive_phases(driver, request, next));
  EXPECT_EQ(request.request->ordinal, 14u);
  EXPECT_EQ(request.request->target_extracted_frame, next + PHASE_LEAD_FRAMES);
  EXPECT_FALSE(drive_phases(driver, request, next + 1000)) << "the plan is done; the last request stays";
  EXPECT_EQ(request.request->ordinal, 14u);
}

}  // namespace
}  // namespace kelvo::game::grass_fixture
