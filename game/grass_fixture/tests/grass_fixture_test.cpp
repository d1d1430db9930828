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

}  // namespace
}  // namespace kelvo::game::grass_fixture
