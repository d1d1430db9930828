// CityGround: both cell conversions, every query's edge cases, and random
// points against a brute-force probe over every part of the world.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fw/testing/fatal.hpp"
#include "kelvo/game/impact_surfaces/part_surface_mesh.hpp"
#include "kelvo/game/world/city_ground.hpp"

namespace kelvo::game::world {
namespace {

using fw::Vec3;

// A flat square at height y over [x0, x1] x [z0, z1]; `flip` reverses the
// winding.
std::shared_ptr<const impact_surfaces::PartSurfaceMesh> square(float x0, float z0, float x1, float z1, float y,
                                                               bool flip = false) {
  const std::vector<Vec3> p{{x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}};
  const std::vector<std::uint32_t> i =
      flip ? std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2} : std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3};
  return impact_surfaces::make_part_surface_mesh(p, i);
}

// A ramp rising along x: height y0 at x0, y0 + rise at x1.
std::shared_ptr<const impact_surfaces::PartSurfaceMesh> ramp(float x0, float z0, float x1, float z1, float y0,
                                                             float rise) {
  const std::vector<Vec3> p{{x0, y0, z0}, {x1, y0 + rise, z0}, {x1, y0 + rise, z1}, {x0, y0, z1}};
  const std::vector<std::uint32_t> i{0, 1, 2, 0, 2, 3};
  return impact_surfaces::make_part_surface_mesh(p, i);
}

RawCell raw(std::int32_t x, std::int32_t z) { return RawCell{{x, z}, TileAsset{"cell.ksp", 1, 0}, std::nullopt}; }
DistrictAsset district(std::int32_t x, std::int32_t z, std::uint64_t detail = 0, std::uint64_t detail_up = 0) {
  DistrictAsset d;
  d.cell = {x, z};
  d.detail_bytes = detail;
  d.detail_upload_bytes = detail_up;
  return d;
}

// Ground grid cells (0..2, 0..2) of 48 units; districts of 320 units
// everywhere else the test puts them.
CityGround grid() {
  CityGround g;
  for (int x = 0; x < 3; ++x)
    for (int z = 0; z < 3; ++z) g.ground_catalog[{x, z}] = raw(x, z);
  return g;
}

GroundCell placed(RayParts parts, bool uploaded = true) { return GroundCell{std::move(parts), fw::Entity(), uploaded}; }

TEST(CityGroundCells, ground_and_district_conversions) {
  struct Case {
    float x, z;
    WorldCellId ground, district;
  };
  const Case cases[] = {
      {0.0f, 0.0f, {0, 0}, {0, 0}},
      {47.999f, -0.001f, {0, -1}, {0, -1}},
      {48.0f, -48.0f, {1, -1}, {0, -1}},
      {-320.0f, 320.0f, {-7, 6}, {-1, 1}},
      {NAN, -NAN, {0, 0}, {0, 0}},
      {INFINITY, -INFINITY, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN}},
      {3.0e38f, -3.0e38f, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ground_cell_of(c.x, c.z, 48.0), c.ground) << c.x << "," << c.z;
    EXPECT_EQ(district_cell_of(c.x, c.z, 320.0f), c.district) << c.x << "," << c.z;
  }
  // In 32 bits the largest float below 2^31 is 2147483520: it converts; the
  // next float up is 2^31 and takes the clamp.
  EXPECT_EQ(district_cell_of(2147483520.0f, -2147483648.0f, 1.0f), (WorldCellId{2147483520, INT32_MIN}));
  EXPECT_EQ(district_cell_of(2147483648.0f, 0.0f, 1.0f).x, INT32_MAX);
  // In 64 bits the division is exact where 32 bits would round: 1e9 + 64
  // over 48 is just below a whole number.
  EXPECT_EQ(ground_cell_of(4.8e9f, 0.0f, 48.0).x, 100000000);
}

TEST(CityGroundQueries, catalogued_but_not_placed_and_outside_both_catalogs) {
  CityGround g = grid();
  g.rivers = rivers::RiverMap::from_text(R"({"channels":[[[100,100],[140,100],[140,140],[100,140]]],"bridges":[]})");
  const Vec3 dry{10, 0, 10}, wet{120, 0, 120}, outside{1000, 0, 1000};
  EXPECT_FALSE(g.has_cell_at(dry));
  EXPECT_TRUE(g.in_catalog(dry));
  EXPECT_FLOAT_EQ(g.height_at(dry), -0.041f);
  EXPECT_EQ(g.surface_at(dry), "earth");
  EXPECT_EQ(g.surface_at(wet), "water");
  EXPECT_FALSE(g.has_cell_at(outside));
  EXPECT_FALSE(g.in_catalog(outside));
  EXPECT_FLOAT_EQ(g.height_at(outside), -0.02f);
  EXPECT_EQ(g.surface_at(outside), "earth");
  // The base ground mesh alone answers inside the grid.
  g.ground_parts.push_back({2, square(0, 0, 20, 20, 0.1f)});
  EXPECT_FLOAT_EQ(g.height_at(dry), 0.1f);
  EXPECT_EQ(g.surface_at(dry), "paving");
  EXPECT_FALSE(g.has_cell_at(dry));
}

TEST(CityGroundQueries, probe_reach_winding_slope_and_order) {
  CityGround g = grid();
  g.ground_cells[{0, 0}] = placed({{4, square(0, 0, 48, 48, 0.0f)}});
  // Cell (1, 0) holds grass and a road at one height: the later visited cell wins.
  g.ground_cells[{1, 0}] = placed({{8, square(48, 0, 96, 48, 0.2f, /*flip=*/true)}});
  g.ground_cells[{1, 1}] = placed({{4, square(48, 0, 96, 48, 0.2f)}});
  // Cell (2, 0): a steep ramp above a flat grass part at -0.05, in one part and in two.
  g.ground_cells[{2, 0}] = placed({{8, ramp(96, 0, 97, 48, -0.5f, 3.0f)}, {8, square(96, 0, 144, 48, -0.05f)}});
  // Cell (0, 2): a part below the empty height.
  g.ground_cells[{0, 2}] = placed({{6, square(0, 96, 48, 144, -0.3f)}});

  struct Case {
    const char* what;
    Vec3 p;
    float height;
    std::string_view surface;
  };
  const Case cases[] = {
      {"on the road", {10, 0, 10}, 0.0f, "road"},
      {"2 units above the road: out of reach", {10, 2, 10}, -0.041f, "earth"},
      {"0.8 above: the probe starts 1.08 up and reaches -0.07", {10, 0.8f, 10}, 0.0f, "road"},
      {"equal heights: the later cell wins", {60, 0, 10}, 0.2f, "road"},
      {"steep ramp skipped; grass at -0.05 found but never lowers", {96.5f, 0.5f, 10}, -0.041f, "earth"},
      {"a part below -0.041 never lowers the height", {10, 0, 120}, -0.041f, "paving"},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(g.height_at(c.p), c.height, 1e-6f) << c.what;
    EXPECT_EQ(g.surface_at(c.p), c.surface) << c.what;
  }
  // A flipped triangle's normal faces the ray: grass alone in its cell.
  CityGround flipped = grid();
  flipped.ground_cells[{0, 0}] = placed({{8, square(0, 0, 48, 48, 0.0f, true)}});
  EXPECT_EQ(flipped.surface_at({5, 0, 5}), "grass");
  EXPECT_FLOAT_EQ(flipped.height_at({5, 0, 5}), 0.0f);
  // The nearest triangle of a part hides a flatter one further down in it.
  const std::vector<Vec3> p{{0, 0.5f, 0}, {1, 3.5f, 0}, {1, 3.5f, 48}, {0, 0.5f, 48},
                            {0, 0, 0},   {48, 0, 0},   {48, 0, 48},   {0, 0, 48}};
  const std::vector<std::uint32_t> i{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  CityGround hidden = grid();
  hidden.ground_cells[{0, 0}] = placed({{4, impact_surfaces::make_part_surface_mesh(p, i)}});
  EXPECT_FLOAT_EQ(hidden.height_at({0.1f, 0.6f, 5}), -0.041f);
  EXPECT_EQ(hidden.surface_at({0.1f, 0.6f, 5}), "earth");
  EXPECT_EQ(hidden.surface_at({20, 0.0f, 5}), "road");
}

// Only the placed cells among the nine around the point's cell are
// probed: a raised square in each cell of a 5 x 5 block, one at a time,
// counts inside the nine and not beyond; with all of them placed the
// highest of the nine wins; at the ends of the 32-bit range the
// neighbours do not wrap to the other end.
TEST(CityGroundQueries, the_nine_cells_around_the_point_and_no_wrap_at_the_ends) {
  CityGround g;
  for (int x = 3; x <= 7; ++x)
    for (int z = 3; z <= 7; ++z) g.ground_catalog[{x, z}] = raw(x, z);
  const Vec3 p{5 * 48 + 20, 0, 5 * 48 + 30};
  const auto cover = [&](float y) { return RayParts{{8, square(p.x - 200, p.z - 200, p.x + 200, p.z + 200, y)}}; };
  for (int x = 3; x <= 7; ++x)
    for (int z = 3; z <= 7; ++z) {
      g.ground_cells.clear();
      g.ground_cells[{x, z}] = placed(cover(0.1f));
      const bool near = std::abs(x - 5) <= 1 && std::abs(z - 5) <= 1;
      EXPECT_NEAR(g.height_at(p), near ? 0.1f : -0.041f, 1e-6f) << x << "," << z;
      EXPECT_EQ(g.surface_at(p), near ? "grass" : "earth") << x << "," << z;
    }
  g.ground_cells.clear();
  for (int x = 3; x <= 7; ++x)
    for (int z = 3; z <= 7; ++z) {
      const bool near = std::abs(x - 5) <= 1 && std::abs(z - 5) <= 1;
      // Inside: 0.05 + 0.01 (x + z - 8), highest at (6, 6); outside higher still.
      g.ground_cells[{x, z}] = placed(cover(near ? 0.05f + 0.01f * static_cast<float>(x + z - 8) : 0.2f));
    }
  EXPECT_NEAR(g.height_at(p), 0.09f, 1e-6f);

  CityGround ends;
  ends.ground_cell_size = 1.0;
  const Vec3 far{3.0e9f, 0, -3.0e9f};
  ASSERT_EQ(ground_cell_of(far.x, far.z, 1.0), (WorldCellId{INT32_MAX, INT32_MIN}));
  ends.ground_catalog[{INT32_MAX, INT32_MIN}] = raw(INT32_MAX, INT32_MIN);
  const auto far_cover = [&](float y) {
    return RayParts{{8, square(far.x - 1.0e8f, far.z - 1.0e8f, far.x + 1.0e8f, far.z + 1.0e8f, y)}};
  };
  for (const WorldCellId wrapped : {WorldCellId{INT32_MIN, INT32_MIN}, WorldCellId{INT32_MAX, INT32_MAX},
                                    WorldCellId{INT32_MIN, INT32_MAX}, WorldCellId{INT32_MIN, INT32_MIN + 1}})
    ends.ground_cells[wrapped] = placed(far_cover(0.3f));
  EXPECT_NEAR(ends.height_at(far), -0.041f, 1e-6f);
  ends.ground_cells[{INT32_MAX - 1, INT32_MIN + 1}] = placed(far_cover(0.1f));
  ends.ground_cells[{INT32_MAX, INT32_MIN}] = placed(far_cover(0.05f));
  EXPECT_NEAR(ends.height_at(far), 0.1f, 1e-6f);
}

TEST(CityGroundQueries, loaded_cells_districts_and_clear_around) {
  CityGround g = grid();
  g.ground_cells[{0, 0}] = placed({});
  g.ground_cells[{1, 0}] = placed({}, /*uploaded=*/false);
  EXPECT_TRUE(g.has_cell_at({10, 0, 10}));
  EXPECT_FALSE(g.has_cell_at({50, 0, 10}));
  // +x lies in a catalogued cell that is not uploaded.
  EXPECT_FALSE(g.is_clear_around({45, 0, 10}));
  // The districts west of the grid: flags decide.
  g.district_catalog[{-1, 0}] = district(-1, 0);
  struct Flags {
    bool uploaded, collider, rays, loaded;
  };
  for (const Flags f : {Flags{true, true, true, true}, Flags{false, true, true, false}, Flags{true, false, true, false},
                        Flags{true, true, false, false}}) {
    DistrictCell d;
    d.uploaded = f.uploaded;
    d.collider_ready = f.collider;
    d.rays_ready = f.rays;
    g.districts[{-1, 0}] = d;
    EXPECT_EQ(g.has_cell_at({-10, 0, 10}), f.loaded) << f.uploaded << f.collider << f.rays;
  }
  // A point whose -x and -z probes lie outside both catalogs, others loaded.
  CityGround edge = grid();
  for (int x = 0; x < 3; ++x)
    for (int z = 0; z < 3; ++z) edge.ground_cells[{x, z}] = placed({});
  EXPECT_TRUE(edge.is_clear_around({2, 0, 2}));
  EXPECT_FALSE(edge.is_clear_around({-200, 0, -200}));

  // District heights: none without rays, without parts or with no hit.
  DistrictCell d;
  d.rays_ready = true;
  d.parts = {{4, square(-320, 0, 0, 320, 0.3f)}};
  g.districts[{-1, 0}] = d;
  EXPECT_FLOAT_EQ(g.height_at({-10, 0, 10}), 0.3f);
  EXPECT_EQ(g.surface_at({-10, 0, 10}), "road");
  EXPECT_FLOAT_EQ(g.height_at({-10, 5, 10}), -0.02f);
  g.districts[{-1, 0}].rays_ready = false;
  EXPECT_FALSE(g.district_height({-10, 0, 10}).has_value());
}

TEST(CityGroundQueries, spawn_area_failure) {
  CityGround g;
  g.ground_catalog[{0, -1}] = raw(0, -1);
  EXPECT_FALSE(g.spawn_area_failed());  // no retry at all
  g.ground_retry[{5, 5}] = 3.0;
  EXPECT_FALSE(g.spawn_area_failed());  // the failed cell is elsewhere
  // (35, -22) and its neighbours 5 units away all lie in cell (0, -1).
  g.ground_retry[{0, -1}] = 3.0;
  EXPECT_TRUE(g.spawn_area_failed());
  g.ground_cells[{0, -1}] = placed({});
  EXPECT_FALSE(g.spawn_area_failed());
  g.ground_failed = true;
  EXPECT_TRUE(g.spawn_area_failed());
}

TEST(CityGroundQueries, loaded_detail_bytes_sum_the_larger_sizes) {
  CityGround g;
  g.district_catalog[{0, 0}] = district(0, 0, 100, 250);
  g.district_catalog[{1, 0}] = district(1, 0, 400, 30);
  g.detail_districts[{0, 0}] = {};
  g.detail_districts[{1, 0}] = {};
  EXPECT_EQ(districts::loaded_detail_bytes(g), 650u);
  g.detail_districts[{9, 9}] = {};
  EXPECT_FATAL(districts::loaded_detail_bytes(g), "no entry found for key");
}

// Squares of random heights over a 4 x 4 grid of cells, each cell holding
// four parts; a brute-force probe visits every part of the world and
// applies the rules directly to the squares' analytic heights.
TEST(CityGroundQueries, random_points_agree_with_a_brute_force_probe) {
  struct Square {
    std::uint64_t kind;
    float x0, z0, x1, z1, y;
  };
  std::mt19937 rng(4242);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  CityGround g;
  std::vector<std::pair<WorldCellId, std::vector<Square>>> world;
  const std::uint64_t kinds[] = {2, 4, 6, 8, 19};
  // Distinct heights: equal ones would leave the winner to rounding (the
  // tie rule has its own table above).
  int serial = 0;
  for (int x = -2; x < 2; ++x)
    for (int z = -2; z < 2; ++z) {
      g.ground_catalog[{x, z}] = raw(x, z);
      std::vector<Square> squares;
      RayParts parts;
      for (int k = 0; k < 4; ++k) {
        const float x0 = x * 48.0f + std::floor(unit(rng) * 40.0f), z0 = z * 48.0f + std::floor(unit(rng) * 40.0f);
        const Square s{kinds[rng() % 5], x0, z0, x0 + 10.0f + std::floor(unit(rng) * 30.0f),
                       z0 + 10.0f + std::floor(unit(rng) * 30.0f),
                       std::round(unit(rng) * 40.0f) / 40.0f - 0.5f + static_cast<float>(serial++) / 1024.0f};
        squares.push_back(s);
        parts.push_back({s.kind, square(s.x0, s.z0, s.x1, s.z1, s.y)});
      }
      world.push_back({{x, z}, squares});
      g.ground_cells[{x, z}] = placed(std::move(parts));
    }
  int hits = 0;
  for (int n = 0; n < 3000; ++n) {
    // Points on half-units, squares on whole units: never on an edge.
    const Vec3 p{std::floor(unit(rng) * 192.0f) - 95.5f, std::round(unit(rng) * 8.0f) / 8.0f - 0.5f,
                 std::floor(unit(rng) * 192.0f) - 95.5f};
    const float top = std::fmax(p.y + 0.28f, 0.35f);
    float height = -0.041f;
    std::optional<GroundHit> best;
    for (const auto& [cell, squares] : world) {
      std::optional<GroundHit> cell_best;
      for (const Square& s : squares) {
        if (p.x < s.x0 || p.x > s.x1 || p.z < s.z0 || p.z > s.z1) continue;
        if (s.y > top || s.y < top - 1.15f) continue;
        if (!cell_best || !(cell_best->height > s.y)) cell_best = GroundHit{s.kind, s.y};
      }
      if (!cell_best) continue;
      // Only parts of the nine cells around the point can lie under it.
      const WorldCellId c = ground_cell_of(p.x, p.z, 48.0);
      ASSERT_LE(std::abs(cell.x - c.x), 1);
      ASSERT_LE(std::abs(cell.z - c.z), 1);
      height = std::fmax(height, cell_best->height);
      if (!best || cell_best->height >= best->height) best = cell_best;
      ++hits;
    }
    EXPECT_NEAR(g.height_at(p), height, 1e-5f) << p.x << "," << p.y << "," << p.z;
    const std::string_view want = !best                                    ? "earth"
                                  : best->kind == 4                        ? "road"
                                  : best->kind == 8                        ? (best->height >= -0.03f ? "grass" : "earth")
                                                                           : "paving";
    EXPECT_EQ(g.surface_at(p), want) << p.x << "," << p.y << "," << p.z << " best " << (best ? best->height : 99.0f)
                                     << " kind " << (best ? best->kind : 99);
  }
  EXPECT_GT(hits, 500);
}

}  // namespace
}  // namespace kelvo::game::world
