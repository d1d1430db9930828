// The plant mesh generator: counts by species, lod and density, the tube
// sweep's seam and reference rules, the card rules, the frond form, and a
// golden of every mesh the set-up builds.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kelvo/game/vegetation/plant_mesh.hpp"
#include "kelvo/game/vegetation/vegetation_items.hpp"

namespace kelvo::game::vegetation {
namespace {

PlantMesh tree(std::uint64_t species, std::uint32_t lod, bool dense = false, std::uint32_t variant = 0) {
  return build_plant_mesh(SPECIES[species], species, plant_variant_seeds(static_cast<std::uint32_t>(species))[variant], lod,
                          dense);
}

std::uint64_t checksum(const MeshStreams& s) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::uint32_t v) { h = (h ^ v) * 1099511628211ull; };
  for (const fw::Vec3& p : s.positions) mix(std::bit_cast<std::uint32_t>(p.x)), mix(std::bit_cast<std::uint32_t>(p.y)), mix(std::bit_cast<std::uint32_t>(p.z));
  for (const fw::Vec3& n : s.normals) mix(std::bit_cast<std::uint32_t>(n.x)), mix(std::bit_cast<std::uint32_t>(n.y)), mix(std::bit_cast<std::uint32_t>(n.z));
  for (const fw::Vec2& u : s.uvs) mix(std::bit_cast<std::uint32_t>(u.x)), mix(std::bit_cast<std::uint32_t>(u.y));
  for (const fw::Vec4& c : s.colours) mix(std::bit_cast<std::uint32_t>(c.x)), mix(std::bit_cast<std::uint32_t>(c.y)), mix(std::bit_cast<std::uint32_t>(c.z)), mix(std::bit_cast<std::uint32_t>(c.w));
  for (std::uint32_t i : s.indices) mix(i);
  return h;
}

bool streams_consistent(const MeshStreams& s) {
  const std::size_t n = s.positions.size();
  if (s.normals.size() != n || s.uvs.size() != n || s.colours.size() != n || s.indices.size() % 3 != 0) return false;
  for (std::uint32_t i : s.indices)
    if (i >= n) return false;
  return true;
}

TEST(PlantMesh, lod_2_species_0_has_a_five_ring_trunk_three_lower_branches_and_21_flat_cards) {
  const PlantMesh m = tree(0, 2);
  // Trunk: 5 rings of 5 + 1; lower branches: 4 rings of 3 + 1 each.
  EXPECT_EQ(m.wood.vertex_count(), 5u * 6u + 3u * 4u * 4u);
  EXPECT_EQ(m.wood.indices.size(), 4u * 5u * 6u + 3u * 3u * 3u * 6u);
  EXPECT_EQ(m.leaves.vertex_count(), 21u * 4u);
  EXPECT_EQ(m.leaves.indices.size(), 21u * 6u);
  EXPECT_TRUE(streams_consistent(m.wood));
  EXPECT_TRUE(streams_consistent(m.leaves));
}

TEST(PlantMesh, counts_depend_on_species_lod_and_density_never_on_the_seed) {
  struct Case {
    std::uint64_t species;
    std::uint32_t lod;
    bool dense;
    std::size_t leaf_vertices;
  };
  const Case cases[] = {
      {0, 0, false, 7u * 16u * 6u},   // folded cards
      {0, 0, true, 7u * 24u * 6u},    // 16 + 8
      {0, 1, false, 7u * 7u * 4u},
      {0, 1, true, 7u * 10u * 4u},
      {5, 0, false, 11u * 10u * 6u},  // stacked: 10 cards
      {5, 0, true, 11u * 15u * 6u},
      {6, 0, false, 13u * 10u * 4u},  // species 6 never folds
      {6, 2, false, 13u * 4u * 4u},
      {6, 2, true, 13u * 6u * 4u},
  };
  for (const Case& c : cases) {
    const PlantMesh a = build_plant_mesh(SPECIES[c.species], c.species, 1, c.lod, c.dense);
    const PlantMesh b = build_plant_mesh(SPECIES[c.species], c.species, 99991, c.lod, c.dense);
    EXPECT_EQ(a.leaves.vertex_count(), c.leaf_vertices) << c.species << " " << c.lod << " " << c.dense;
    EXPECT_EQ(a.leaves.vertex_count(), b.leaves.vertex_count());
    EXPECT_EQ(a.wood.vertex_count(), b.wood.vertex_count());
    EXPECT_NE(a.wood.positions, b.wood.positions);
    EXPECT_EQ(a, build_plant_mesh(SPECIES[c.species], c.species, 1, c.lod, c.dense));
  }
}

TEST(PlantMesh, seam_vertex_repeats_the_first_vertex_with_u_one_strip_further) {
  const PlantMesh m = tree(2, 0);
  const std::size_t s = TRUNK_SIDES[0];
  for (std::size_t ring = 0; ring < 5; ++ring) {
    const std::size_t first = ring * (s + 1), seam = first + s;
    EXPECT_EQ(m.wood.positions[seam], m.wood.positions[first]);
    EXPECT_EQ(m.wood.normals[seam], m.wood.normals[first]);
    EXPECT_EQ(m.wood.colours[seam], m.wood.colours[first]);
    EXPECT_NEAR(m.wood.uvs[seam].x - m.wood.uvs[first].x, 0.928f / 4.0f, 1e-6f);
    EXPECT_EQ(m.wood.uvs[seam].y, m.wood.uvs[first].y);
  }
}

TEST(PlantMesh, tube_reference_is_z_below_0_94_and_x_from_there) {
  // T lies in the x-z plane with x >= 0: T x Z = (0, -T.x, 0) points down,
  // T x X = (0, T.z, 0) up, so the first ring normal tells the reference.
  // The tangents are built so that their normalised z lands just below
  // 0.94, at 0.94 and at 1.
  struct Case {
    float tz;
    bool reference_x;
  };
  const float below = std::nextafter(0.94f, 0.0f);
  for (const Case c : {Case{below, false}, Case{0.94f, true}, Case{1.0f, true}}) {
    // Search a point whose normalised direction has exactly this z.
    fw::Vec3 end{std::sqrt(1.0f - c.tz * c.tz), 0.0f, c.tz};
    for (int i = 0; i < 64 && end.normalize().z != c.tz; ++i)
      end.z = std::nextafter(end.z, end.normalize().z < c.tz ? 2.0f : 0.0f);
    const fw::Vec3 t = end.normalize();
    ASSERT_EQ(t.z, c.tz);
    MeshStreams out;
    std::uint32_t stream = 7;
    add_tube(out, {{0, 0, 0, 1}, {end.x, end.y, end.z, 1}}, 4, {}, stream);
    EXPECT_NEAR(out.normals[0].y, c.reference_x ? 1.0f : -1.0f, 1e-6f) << c.tz;
  }
}

TEST(PlantMesh, lod_0_species_0_cards_take_size_factor_0_82_then_0_48) {
  // The half width of card k is |U| = (0.82 + u 0.34) A.x g; the ratio of
  // the largest small card to the smallest large card shows the step.
  const PlantMesh m = tree(0, 0);
  auto half_width = [&](std::size_t card) {
    const std::size_t v = card * 6;  // folded cards: corners 0 and 2 span 2 |U|
    return (m.leaves.positions[v + 2] - m.leaves.positions[v]).length() / 2.0f;
  };
  const float unit = SPECIES[0].crown_radius.x;
  for (std::size_t card = 0; card < 16; ++card) {
    const float g = card < 10 ? 0.82f : 0.48f;
    EXPECT_GE(half_width(card), 0.82f * unit * g * 0.999f) << card;
    EXPECT_LE(half_width(card), 1.16f * unit * g * 1.001f) << card;
  }
}

TEST(PlantMesh, species_6_places_its_first_two_cards_around_a1_at_radius_0_18) {
  // Both first cards of every branch sit 0.18 of the crown axes from the
  // same centre A1; their card centres are the mean of the flat corners.
  const PlantMesh m = tree(6, 1);
  auto centre = [&](std::size_t card) {
    fw::Vec3 c{};
    for (std::size_t i = 0; i < 4; ++i) c = c + m.leaves.positions[card * 4 + i];
    return c * 0.25f;
  };
  const fw::Vec3 axes = SPECIES[6].crown_radius;
  for (std::size_t branch = 0; branch < 3; ++branch) {
    const std::size_t first = branch * 7;
    const fw::Vec3 d = centre(first + 1) - centre(first);
    const float reach = 0.18f * 2.0f * std::max({axes.x, axes.y, axes.z});
    EXPECT_LE(d.length(), reach * 1.01f) << branch;
  }
  for (const fw::Vec3& n : m.leaves.normals) EXPECT_NEAR(n.length(), 1.0f, 1e-5f);
}

TEST(PlantMesh, frond_counts_by_lod_and_density_and_fixed_uv) {
  struct Case {
    std::uint32_t lod;
    bool dense;
    std::size_t sides, fronds, segments;
  };
  const Case cases[] = {{0, false, 12, 24, 11}, {0, true, 12, 32, 12}, {1, false, 8, 17, 7},
                        {1, true, 8, 23, 8},    {2, false, 6, 12, 5},  {2, true, 6, 12, 5}};
  for (const Case& c : cases) {
    const PlantMesh m = tree(7, c.lod, c.dense);
    EXPECT_EQ(m.wood.vertex_count(), 7u * (c.sides + 1)) << c.lod;
    // Per frond: Q + 1 rachis quads and 2 Q leaflet quads.
    EXPECT_EQ(m.leaves.vertex_count(), c.fronds * (c.segments + 1 + 2 * c.segments) * 4) << c.lod << c.dense;
    EXPECT_EQ(m.leaves.indices.size(), c.fronds * (c.segments + 1 + 2 * c.segments) * 6);
    for (const fw::Vec2& uv : m.leaves.uvs) ASSERT_EQ(uv, (fw::Vec2{0.5f, 0.8333333f}));
    EXPECT_TRUE(streams_consistent(m.leaves));
  }
  EXPECT_EQ(tree(7, 2, true), tree(7, 2, false));
  // The first rachis quad starts at the crown point (lx, 0.8, lz).
  const PlantMesh m = tree(7, 0);
  const fw::Vec3 start = (m.leaves.positions[0] + m.leaves.positions[1]) * 0.5f;
  EXPECT_NEAR(start.y, 0.8f, 1e-6f);
}

// One row per mesh of the set-up: species, variant, lod, dense, then the
// vertex and index counts of wood and leaves and a checksum of all bits.
std::string golden_rows() {
  std::ostringstream out;
  for (std::uint64_t c = 0; c < SPECIES_COUNT; ++c) {
    for (std::uint32_t i = 0; i < VARIANTS; ++i) {
      for (int dense = 0; dense < 2; ++dense) {
        for (std::uint32_t lod = 0; lod < (dense ? DENSE_LODS : LODS); ++lod) {
          const PlantMesh m = tree(c, lod, dense != 0, i);
          out << c << ' ' << i << ' ' << lod << ' ' << dense << ' ' << m.wood.vertex_count() << ' '
              << m.wood.indices.size() << ' ' << m.leaves.vertex_count() << ' ' << m.leaves.indices.size() << ' '
              << std::hex << (checksum(m.wood) ^ (checksum(m.leaves) << 1)) << std::dec << '\n';
        }
      }
    }
  }
  return out.str();
}

TEST(PlantMesh, all_240_meshes_match_their_golden_counts_and_checksums) {
  const std::string rows = golden_rows();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 240);
  const std::string path = std::string(KELVO_VEGETATION_GOLDEN_DIR) + "/plant_meshes.txt";
  if (std::getenv("KELVO_UPDATE_GOLDEN")) std::ofstream(path) << rows;
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(rows, golden.str());
}

}  // namespace
}  // namespace kelvo::game::vegetation
