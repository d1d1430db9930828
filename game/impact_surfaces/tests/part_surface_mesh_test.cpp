// Ray tests against brute force on random meshes, the first use from many
// threads, the broken lock, and construction refusals.

#include "kelvo/game/impact_surfaces/part_surface_mesh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelvo::game::impact_surfaces {
namespace {

using fw::Vec3;

// A loose triangle list: each run of three indices names the corners of one triangle.
struct Soup {
  std::vector<Vec3> positions;
  std::vector<std::uint32_t> indices;
};

// Triangles share no vertices: every corner is a new position, so the indices simply count 0, 1, 2
// and so on. Corners lie within 2 of their triangle's centre on each axis, so with a spread of 10
// no coordinate goes beyond about 12.
Soup random_soup(std::mt19937& rng, int triangles, float spread) {
  std::uniform_real_distribution<float> pos(-spread, spread), small(-2.0f, 2.0f);
  Soup s;
  for (int t = 0; t < triangles; ++t) {
    const Vec3 c{pos(rng), pos(rng), pos(rng)};
    for (int k = 0; k < 3; ++k) {
      s.indices.push_back(static_cast<std::uint32_t>(s.positions.size()));
      s.positions.push_back(c + Vec3{small(rng), small(rng), small(rng)});
    }
  }
  return s;
}

// Every triangle, both sides, by the plane and barycentric test in doubles.
std::optional<double> brute_force(const Soup& s, Vec3 o, Vec3 d, float max_t) {
  std::optional<double> best;
  for (std::size_t i = 0; i < s.indices.size(); i += 3) {
    const Vec3 a = s.positions[s.indices[i]], b = s.positions[s.indices[i + 1]], c = s.positions[s.indices[i + 2]];
    const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double dn = n[0] * d.x + n[1] * d.y + n[2] * d.z;
    // The ray runs parallel to the plane, or the triangle has no area; either way there is no
    // single crossing to divide out.
    if (dn == 0) continue;
    // Solves n . (o + t * d - a) = 0 for t. The operands are widened to double before the
    // subtraction, so the reference loses less than the float cast it judges.
    const double t = (n[0] * (a.x - double(o.x)) + n[1] * (a.y - double(o.y)) + n[2] * (a.z - double(o.z))) / dn;
    if (t < 0 || t > max_t) continue;
    const double p[3] = {o.x + t * d.x - a.x, o.y + t * d.y - a.y, o.z + t * d.z - a.z};
    // Barycentric by areas.
    const double d00 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
    const double d01 = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
    const double d11 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
    const double d20 = p[0] * e1[0] + p[1] * e1[1] + p[2] * e1[2];
    const double d21 = p[0] * e2[0] + p[1] * e2[1] + p[2] * e2[2];
    const double den = d00 * d11 - d01 * d01;
    // v and w are the weights of corners b and c, and a takes the remaining 1 - v - w. The point
    // is inside when none of the three is negative. The divisor is the squared length of n, which
    // is not zero for a triangle with area.
    const double v = (d11 * d20 - d01 * d21) / den, w = (d00 * d21 - d01 * d20) / den;
    if (v < 0 || w < 0 || v + w > 1) continue;
    if (!best || t < *best) best = t;
  }
  return best;
}

// The vector must not be zero, or the division gives values that are not numbers.
Vec3 unit(Vec3 v) { return v / std::sqrt(v.dot(v)); }

// The fixed seed makes each run draw the same meshes and rays, so the round and ray numbers in a
// failure message lead back to the same case.
TEST(PartSurfaceMesh, rays_agree_with_brute_force) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int hits = 0, misses = 0;
  for (int round = 0; round < 20; ++round) {
    const Soup s = random_soup(rng, 200, 10.0f);
    auto mesh = make_part_surface_mesh(s.positions, s.indices);
    ASSERT_TRUE(mesh);
    for (int r = 0; r < 300; ++r) {
      // Starts reach 14 on each axis while the corners stay within about 12, so rays begin both
      // inside and outside the mesh.
      const Vec3 o{u(rng) * 14, u(rng) * 14, u(rng) * 14};
      // The small z offset gives a draw of three zeros a length, which unit needs.
      const Vec3 d = unit(Vec3{u(rng), u(rng), u(rng)} + Vec3{0, 0, 0.001f});
      // The reach runs from 4 to 44, so some crossings lie beyond it and the limit is tested as
      // well as the geometry.
      const float max_t = 4.0f + 20.0f * (u(rng) + 1.0f);
      const auto got = mesh->cast_ray(o, d, max_t);
      const auto want = brute_force(s, o, d, max_t);
      // Rays grazing an edge within rounding may go either way; skip them.
      if (want && got && std::fabs(*want - got->distance) < 1e-3) {
        ++hits;
        EXPECT_NEAR(std::sqrt(got->normal.dot(got->normal)), 1.0f, 1e-5f);
        // The normal faces the origin's side.
        const Vec3 hit_point = o + d * got->distance;
        EXPECT_GE(got->normal.dot(o - hit_point), -1e-3f);
      } else if (!want && !got) {
        ++misses;
      } else {
        // Distances are never negative, so -1 can stand for no hit in the message.
        const double gap = want ? *want : -1.0;
        ADD_FAILURE() << "round " << round << " ray " << r << " brute " << gap << " tree "
                      << (got ? got->distance : -1.0f);
      }
    }
  }
  // Of the 6000 rays, a fair number must hit and a fair number must miss; otherwise the agreement
  // above would say little about one of the two outcomes.
  EXPECT_GT(hits, 500);
  EXPECT_GT(misses, 500);
}

// The nearest crossing over every triangle in index order, by the same
// float operations the mesh's triangle test uses (Möller-Trumbore, both
// sides); `ties` counts the triangles that reach the same distance.
struct FloatHit {
  // The distance, the unit normal turned towards the ray's start, and how many triangles share
  // that distance.
  float t;
  Vec3 normal;
  int ties;
};
std::optional<FloatHit> float_brute_force(const Soup& s, Vec3 o, Vec3 d, float max_t) {
  std::optional<FloatHit> best;
  for (std::size_t i = 0; i + 2 < s.indices.size(); i += 3) {
    const Vec3 a = s.positions[s.indices[i]], b = s.positions[s.indices[i + 1]], c = s.positions[s.indices[i + 2]];
    const Vec3 e1 = b - a, e2 = c - a, p = d.cross(e2);
    const float det = e1.dot(p);
    // Zero means a ray parallel to the triangle or a triangle without area. The determinant may
    // have either sign, which is what makes both sides count.
    if (det == 0.0f || !std::isfinite(det)) continue;
    const float inv = 1.0f / det;
    const Vec3 sv = o - a;
    const float u = sv.dot(p) * inv;
    // The range checks are written as negated conditions so that a value that is not a number
    // fails them and the triangle is skipped.
    if (!(u >= 0.0f && u <= 1.0f)) continue;
    const Vec3 q = sv.cross(e1);
    const float v = d.dot(q) * inv;
    if (!(v >= 0.0f && u + v <= 1.0f)) continue;
    const float t = e2.dot(q) * inv;
    if (!(t >= 0.0f && t <= max_t)) continue;
    const Vec3 n = e1.cross(e2);
    const float len = std::sqrt(n.dot(n));
    if (!(len > 0.0f) || !std::isfinite(len)) continue;
    Vec3 un = n / len;
    // sv points from the triangle to the ray's start, so a negative dot product means the normal
    // looks away from the start and has to be turned.
    if (un.dot(sv) < 0.0f) un = -un;
    // Ties are counted before the replacement below. A strictly nearer triangle starts again at 1,
    // and among equals the first in index order keeps its normal.
    if (best && t == best->t) ++best->ties;
    if (!best || t < best->t) best = FloatHit{t, un, 1};
  }
  return best;
}

// Stricter than ==: +0 and -0 compare equal as floats but differ here. The bytes are copied
// because reading a float through an integer pointer is undefined behaviour.
bool same_bits(float a, float b) {
  std::uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

// Ground probes point straight down and take the mesh's short box test:
// on a sheet of unit quads whose boxes meet exactly where the probes
// stand (grid points, edges, faces), on flat and sloped triangles, with
// the start on, above and below the surface and zero reach, the answer
// equals the nearest crossing over every triangle bit for bit.
TEST(PartSurfaceMesh, straight_down_rays_match_every_triangle_bit_for_bit) {
  Soup sheet;
  constexpr int N = 6;
  // Builds 7 by 7 grid points with heights of 0, 0.25, 0.5 or 0.75. The point i = 1, j = 2 gives
  // (3 + 2) % 4 = 1 and so a height of 0.25. Point (i, j) has index j * 7 + i.
  for (int j = 0; j <= N; ++j)
    for (int i = 0; i <= N; ++i)
      sheet.positions.push_back({static_cast<float>(i), 0.25f * static_cast<float>((i * 3 + j) % 4), static_cast<float>(j)});
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < N; ++i) {
      // The corners of one quad: a at (i, j), b one step along x, c one step along z, and d across
      // from a. For i = 2, j = 1 they are 9, 10, 16 and 17. Both triangles share the diagonal from
      // b to c.
      const auto a = static_cast<std::uint32_t>(j * (N + 1) + i), b = a + 1, c = a + N + 1, d = c + 1;
      sheet.indices.insert(sheet.indices.end(), {a, c, b, b, c, d});
    }
  // A flat quad at 0.5 over part of the sheet, and a zero-area triangle.
  const auto base = static_cast<std::uint32_t>(sheet.positions.size());
  // These six points follow the 49 of the grid, so base is 49. The last two coincide, and the
  // triangle made from them also names one of them twice, so it has no area and must never be
  // reported.
  sheet.positions.insert(sheet.positions.end(), {{1, 0.5f, 1}, {3, 0.5f, 1}, {3, 0.5f, 3}, {1, 0.5f, 3}, {2, 1, 2}, {2, 1, 2}});
  sheet.indices.insert(sheet.indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2, base + 4, base + 5, base + 4});
  const auto mesh = make_part_surface_mesh(sheet.positions, sheet.indices);
  ASSERT_TRUE(mesh);
  int hits = 0, misses = 0;
  // Probes stand a quarter unit apart from -0.5 to 6.5, a little past the sheet, which spans 0 to
  // 6. Quarters are exact in floats, so probes land exactly on grid points and edges.
  for (const float y : {-0.1f, 0.0f, 0.25f, 0.5f, 0.75f, 1.4f, 3.0f})
    for (const float reach : {0.0f, 0.25f, 1.15f, 5.0f})
      for (int j = -2; j <= 4 * N + 2; ++j)
        for (int i = -2; i <= 4 * N + 2; ++i) {
          const Vec3 o{0.25f * static_cast<float>(i), y, 0.25f * static_cast<float>(j)};
          // Mixes +0 and -0 in x and z. Both mean straight down, but dividing by them gives
          // infinities of opposite sign, so a box test that divides by the direction could tell
          // them apart.
          const Vec3 d{i % 2 == 0 ? 0.0f : -0.0f, -1.0f, j % 3 == 0 ? -0.0f : 0.0f};
          const auto got = mesh->cast_ray(o, d, reach);
          const auto want = float_brute_force(sheet, o, d, reach);
          ASSERT_EQ(got.has_value(), want.has_value()) << o.x << " " << o.y << " " << o.z << " reach " << reach;
          if (!got) {
            ++misses;
            continue;
          }
          ++hits;
          EXPECT_TRUE(same_bits(got->distance, want->t)) << o.x << " " << o.z;
          // When several triangles lie at the same distance, the mesh may report a different one
          // than the index-order loop does. The distance is still fixed, but the normal is only
          // comparable with a single candidate.
          if (want->ties == 1) {
            for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(got->normal[k], want->normal[k]));
          }
        }
  EXPECT_GT(hits, 2000);
  EXPECT_GT(misses, 2000);
  // Reaches of -0 and infinity: a start on the flat quad hits it at 0; from
  // high above, the quad is the nearest.
  const auto on = mesh->cast_ray({1.5f, 0.5f, 1.5f}, {0, -1, 0}, -0.0f);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->distance, 0.0f);
  // The distance is 1000.5 - 0.5 = 1000. The sheet passes through the same height here, because
  // the diagonal's ends are at 0.75 and 0.25.
  const auto high = mesh->cast_ray({1.5f, 1000.5f, 1.5f}, {0, -1, 0}, INFINITY);
  ASSERT_TRUE(high);
  EXPECT_NEAR(high->distance, 1000.0f, 1e-3f);
  // A start that is not a number never hits.
  EXPECT_FALSE(mesh->cast_ray({NAN, 1.0f, 1.0f}, {0, -1, 0}, 2.0f));
  EXPECT_FALSE(mesh->cast_ray({1.0f, NAN, 1.0f}, {0, -1, 0}, 2.0f));
  // A reach that is not a number also gives no hit, even though the start and direction are fine.
  EXPECT_FALSE(mesh->cast_ray({1.5f, 1.0f, 1.5f}, {0, -1, 0}, NAN));
}

// The start is 1 away from the plane, so a reach of 1.15 finds the triangle and 0.99 stops short
// of it. The same triangle answers with opposite normals from its two sides.
TEST(PartSurfaceMesh, normal_follows_the_ray_side_and_distance_limits) {
  // One triangle in the plane y = 0, wound so its geometric normal is -y.
  const std::vector<Vec3> p = {{-1, 0, -1}, {1, 0, -1}, {-1, 0, 1}};
  const std::vector<std::uint32_t> idx = {0, 1, 2};
  auto mesh = make_part_surface_mesh(p, idx);
  ASSERT_TRUE(mesh);
  auto down = mesh->cast_ray({-0.5f, 1.0f, -0.5f}, {0, -1, 0}, 1.15f);
  ASSERT_TRUE(down);
  EXPECT_FLOAT_EQ(down->distance, 1.0f);
  EXPECT_EQ(down->normal, (Vec3{0, 1, 0}));
  auto up = mesh->cast_ray({-0.5f, -1.0f, -0.5f}, {0, 1, 0}, 2.0f);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->normal, (Vec3{0, -1, 0}));
  EXPECT_FALSE(mesh->cast_ray({-0.5f, 1.0f, -0.5f}, {0, -1, 0}, 0.99f));
  // Pointing away from the plane puts the crossing at -1, and crossings behind the start do not
  // count, however long the reach.
  EXPECT_FALSE(mesh->cast_ray({-0.5f, 1.0f, -0.5f}, {0, 1, 0}, 10.0f));
  EXPECT_FALSE(mesh->cast_ray({5.0f, 1.0f, 5.0f}, {0, -1, 0}, 10.0f));
}

// A mesh needs at least one whole triangle and finite positions; otherwise the factory returns
// null.
TEST(PartSurfaceMesh, construction_refusals) {
  const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  EXPECT_FALSE(make_part_surface_mesh(p, std::vector<std::uint32_t>{}));
  EXPECT_FALSE(make_part_surface_mesh(p, std::vector<std::uint32_t>{0, 1}));
  auto bad = p;
  bad[1].y = INFINITY;
  EXPECT_FALSE(make_part_surface_mesh(bad, std::vector<std::uint32_t>{0, 1, 2}));
  bad[1].y = NAN;
  EXPECT_FALSE(make_part_surface_mesh(bad, std::vector<std::uint32_t>{0, 1, 2}));
  // Five indices hold one whole triangle. The two left over are dropped and do not make the list
  // invalid.
  auto mesh = make_part_surface_mesh(p, std::vector<std::uint32_t>{0, 1, 2, 2, 1});
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->triangles().size(), 1u);
  EXPECT_EQ(mesh->bounds().max, (Vec3{1, 0, 1}));
  // Construction leaves the search structure unbuilt. build_search makes it, and calling it again
  // is allowed and still reports success.
  EXPECT_FALSE(mesh->search_built());
  EXPECT_TRUE(mesh->build_search());
  EXPECT_TRUE(mesh->search_built());
  EXPECT_TRUE(mesh->build_search());
}

TEST(PartSurfaceMesh, bounds_equal_one_pass_bit_for_bit) {
  // Lists of every length up to 13 and some long ones, drawn from few
  // values with both zeros, so extremes of +0 and -0 and ties are common.
  std::mt19937 rng(21);
  const float values[] = {0.0f, -0.0f, 1.5f, -2.25f, 0.0f, -0.0f, 3.0f};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(values) - 1);
  std::uniform_int_distribution<int> sign_only(0, 1);
  // Lengths go 1, 2 and so on up to 13, then 50, 87, 124, 161 and 198.
  for (std::size_t n = 1; n <= 200; n += (n < 13 ? 1 : 37)) {
    for (int round = 0; round < 40; ++round) {
      std::vector<Vec3> p(n);
      const bool zeros_and_one_sign = sign_only(rng) == 1;  // extremes of exactly zero
      for (Vec3& v : p) {
        float c[3];
        for (float& x : c) {
          x = values[pick(rng)];
          // Values with the sign bit set become -0 and the others keep their value, so -2.25 turns
          // into -0 and 1.5 stays. Nothing is then below zero, and when the list holds a zero, the
          // minimum is a zero whose sign must be right.
          if (zeros_and_one_sign) x = std::signbit(x) ? -0.0f : (x == 0.0f ? 0.0f : std::fabs(x));
        }
        v = {c[0], c[1], c[2]};
      }
      // One triangle on vertex 0 is valid for every list length. The bounds must cover all
      // positions, including those no triangle uses.
      std::vector<std::uint32_t> idx = {0, 0, 0};
      const auto mesh = make_part_surface_mesh(p, idx);
      ASSERT_TRUE(mesh);
      // Starting from inverted infinities lets the first point replace both extremes.
      Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
      for (const Vec3& v : p) {
        // The strict comparisons keep the earlier of two equal values. As -0 < +0 is false, a list
        // starting with +0 keeps +0 even if -0 follows, and the mesh must make the same choice.
        lo = {v.x < lo.x ? v.x : lo.x, v.y < lo.y ? v.y : lo.y, v.z < lo.z ? v.z : lo.z};
        hi = {v.x > hi.x ? v.x : hi.x, v.y > hi.y ? v.y : hi.y, v.z > hi.z ? v.z : hi.z};
      }
      const SurfaceBounds& b = mesh->bounds();
      // Comparing bytes tells +0 from -0, which == would not.
      EXPECT_EQ(std::memcmp(&b.min, &lo, sizeof lo), 0) << n << " " << round;
      EXPECT_EQ(std::memcmp(&b.max, &hi, sizeof hi), 0) << n << " " << round;
    }
  }
}

TEST(PartSurfaceMesh, sixteen_bit_indices_build_the_same_mesh) {
  std::mt19937 rng(11);
  const Soup s = random_soup(rng, 300, 20.0f);
  // 300 triangles use the indices 0 to 899, so nothing is cut off in 16 bits.
  std::vector<std::uint16_t> narrow(s.indices.begin(), s.indices.end());
  const auto wide_mesh = make_part_surface_mesh(s.positions, s.indices);
  const auto narrow_mesh = make_part_surface_mesh(s.positions, std::span<const std::uint16_t>(narrow));
  ASSERT_TRUE(wide_mesh && narrow_mesh);
  EXPECT_TRUE(std::ranges::equal(narrow_mesh->triangles(), wide_mesh->triangles()));
  EXPECT_TRUE(std::ranges::equal(narrow_mesh->positions(), wide_mesh->positions()));
  EXPECT_EQ(narrow_mesh->bounds().min, wide_mesh->bounds().min);
  EXPECT_EQ(narrow_mesh->bounds().max, wide_mesh->bounds().max);
  // The same refusals: no whole triangle, an index past the last vertex, a
  // coordinate that is not finite (anywhere in the list).
  const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  // bad_value replaces the z of vertex bad_at; 0 means the vertices stay as they are.
  struct Case {
    std::vector<std::uint16_t> indices;
    float bad_value;
    std::size_t bad_at;
    bool built;
  };
  // In the list 0, 1, 2, 9 the 9 belongs to no whole triangle, so it is dropped before its range
  // matters. 3.0e38 is huge but still finite in a float, so it is accepted.
  const Case cases[] = {
      {{}, 0.0f, 0, false},          {{0, 1}, 0.0f, 0, false},       {{0, 1, 3}, 0.0f, 0, false},
      {{0, 1, 2, 9}, 0.0f, 0, true}, {{0, 1, 2}, INFINITY, 2, false}, {{0, 1, 2}, -INFINITY, 0, false},
      {{0, 1, 2}, NAN, 1, false},    {{0, 1, 2}, 3.0e38f, 2, true},
  };
  for (const Case& c : cases) {
    auto q = p;
    if (c.bad_value != 0.0f) q[c.bad_at].z = c.bad_value;
    const std::vector<std::uint32_t> wide(c.indices.begin(), c.indices.end());
    EXPECT_EQ(make_part_surface_mesh(q, std::span<const std::uint16_t>(c.indices)) != nullptr, c.built)
        << c.indices.size() << " " << c.bad_value;
    // The same case in 32 bits must be accepted or refused alike.
    EXPECT_EQ(make_part_surface_mesh(q, wide) != nullptr, c.built) << c.indices.size() << " " << c.bad_value;
  }
}

TEST(PartSurfaceMesh, sixteen_bit_lists_of_any_length_widen_whole) {
  // 16-bit lists are widened in pieces: lengths around and past a piece's
  // end keep every triangle in order, and an index out of range only in
  // the last triangle still refuses the list.
  std::mt19937 rng(23);
  // The counts sit just below, at and just above 256 and 512 triangles. The largest, 2000, needs
  // 6000 indices, which still fit in 16 bits.
  for (const int count : {1, 255, 256, 257, 511, 512, 513, 2000}) {
    const Soup s = random_soup(rng, count, 40.0f);
    // Shuffled corners, so a piece copied to the wrong place shows.
    std::vector<std::uint32_t> indices = s.indices;
    // Each index still occurs exactly once after the shuffle, so any misplaced or repeated entry
    // differs from the expected one.
    std::shuffle(indices.begin(), indices.end(), rng);
    const std::vector<std::uint16_t> narrow(indices.begin(), indices.end());
    const auto mesh = make_part_surface_mesh(s.positions, std::span<const std::uint16_t>(narrow));
    ASSERT_TRUE(mesh) << count;
    ASSERT_EQ(mesh->triangles().size(), static_cast<std::size_t>(count));
    for (std::size_t t = 0; t < mesh->triangles().size(); ++t)
      for (std::size_t k = 0; k < 3; ++k) ASSERT_EQ(mesh->triangles()[t][k], indices[3 * t + k]) << count << " " << t;
    auto bad = narrow;
    // The vertex count is one past the last valid index, the smallest value that must be refused.
    bad.back() = static_cast<std::uint16_t>(s.positions.size());
    EXPECT_EQ(make_part_surface_mesh(s.positions, std::span<const std::uint16_t>(bad)), nullptr) << count;
  }
}

TEST(PartSurfaceMesh, given_bounds_build_the_same_mesh) {
  std::mt19937 rng(17);
  const Soup s = random_soup(rng, 200, 30.0f);
  const std::vector<std::uint16_t> narrow(s.indices.begin(), s.indices.end());
  const auto own = make_part_surface_mesh(s.positions, s.indices);
  ASSERT_TRUE(own);
  // Bounds the mesh worked out itself are passed back in, so all three meshes should match in
  // every respect, and the given bounds must be kept byte for byte.
  const SurfaceBounds given = own->bounds();
  const auto wide = make_part_surface_mesh(s.positions, s.indices, given);
  const auto short_list = make_part_surface_mesh(s.positions, std::span<const std::uint16_t>(narrow), given);
  for (const auto& m : {wide, short_list}) {
    ASSERT_TRUE(m);
    EXPECT_TRUE(std::ranges::equal(m->positions(), own->positions()));
    EXPECT_TRUE(std::ranges::equal(m->triangles(), own->triangles()));
    EXPECT_EQ(std::memcmp(&m->bounds(), &given, sizeof given), 0);
  }
  // The same refusals, and bounds that are not finite.
  const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  const SurfaceBounds box{{0, 0, 0}, {1, 0, 1}};
  EXPECT_FALSE(make_part_surface_mesh(p, std::vector<std::uint32_t>{0, 1}, box));
  EXPECT_FALSE(make_part_surface_mesh(p, std::vector<std::uint32_t>{0, 1, 3}, box));
  // Without vertices even index 0 is out of range, so bounds that look fine do not help.
  EXPECT_FALSE(make_part_surface_mesh({}, std::vector<std::uint32_t>{0, 0, 0}, box));
  EXPECT_FALSE(make_part_surface_mesh(p, std::vector<std::uint32_t>{0, 1, 2}, SurfaceBounds{{0, 0, 0}, {1, NAN, 1}}));
  EXPECT_FALSE(make_part_surface_mesh(p, std::vector<std::uint32_t>{0, 1, 2}, SurfaceBounds{{-INFINITY, 0, 0}, {1, 0, 1}}));
  EXPECT_TRUE(make_part_surface_mesh(p, std::vector<std::uint32_t>{0, 1, 2}, box));
}

// No thread calls build_search first, so the first casts from all eight threads may meet while the
// search is still unbuilt. Every answer must equal that of a separate mesh used by one thread.
TEST(PartSurfaceMesh, first_use_from_eight_threads) {
  std::mt19937 rng(5);
  const Soup s = random_soup(rng, 5000, 30.0f);
  auto mesh = make_part_surface_mesh(s.positions, s.indices);
  ASSERT_TRUE(mesh);
  // The answers of a mesh built before any thread starts.
  auto reference = make_part_surface_mesh(s.positions, s.indices);
  std::vector<Vec3> origins;
  // Starts at height 40 are above every corner, as those stay within about 32, and a reach of 80
  // carries each ray out below the mesh.
  for (int i = 0; i < 64; ++i) origins.push_back({float(i) - 32.0f, 40.0f, float(i % 7) * 3.0f});
  std::vector<std::optional<SurfaceRayHit>> expected;
  for (const auto& o : origins) expected.push_back(reference->cast_ray(o, {0, -1, 0}, 80.0f));

  // Each thread counts in its own slot, so the counters need no lock. They are read only after all
  // threads have been joined.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < origins.size(); ++i) {
        auto got = mesh->cast_ray(origins[i], {0, -1, 0}, 80.0f);
        if (got.has_value() != expected[i].has_value() || (got && got->distance != expected[i]->distance))
          ++mismatches[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
  EXPECT_TRUE(mesh->search_built());
}

// An exception thrown while the search lock is held breaks the lock for good: casts then find
// nothing and build_search fails, instead of using a search that may be half changed.
TEST(PartSurfaceMesh, broken_lock_gives_no_hit) {
  const std::vector<Vec3> p = {{-1, 0, -1}, {1, 0, -1}, {-1, 0, 1}};
  auto mesh = make_part_surface_mesh(p, std::vector<std::uint32_t>{0, 1, 2});
  // The same ray hits before the lock breaks, so the miss below can only come from the broken
  // lock.
  ASSERT_TRUE(mesh->cast_ray({-0.5f, 1, -0.5f}, {0, -1, 0}, 2.0f));
  try {
    mesh->with_search_lock([] { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mesh->cast_ray({-0.5f, 1, -0.5f}, {0, -1, 0}, 2.0f));
  EXPECT_FALSE(mesh->build_search());
  // The search no longer counts as built, even though a cast worked earlier.
  EXPECT_FALSE(mesh->search_built());
}

}  // namespace
}  // namespace kelvo::game::impact_surfaces
