/*
 * Checks the bend-angle function against hand-worked hinges and numerical derivatives, then checks
 * the plastic flow that moves the rest angle of a bend and the rest length of an edge. The
 * gradient test recomputes the angle in double precision, so the reference shares no code with the
 * function under test. The plasticity tests all take their material from one helper, because bends
 * and edges read the same yield, creep and maximum fields. Each of them then compares the rest
 * value, the stored plastic amount or the impulse with numbers that can be followed by hand.
 */
#include "kelvo/physics/soft/soft_bend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "kelvo/physics/soft/edge_plastic_flow.hpp"

namespace kelvo::physics {
namespace {

using geometry::Vec3;
using soft_bend::creep_rest_angle;
using soft_bend::dihedral_angle;

constexpr float PI = std::numbers::pi_v<float>;

TEST(SoftBend, flat_and_degenerate_hinges_have_zero_gradients) {
  std::array<Vec3, 4> g;
  const std::array<Vec3, 4> flat{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0.5f, 1, 0}, Vec3{0.5f, -1, 0}};
  // The normals of the two triangles are (0, 0, 1) and (0, 0, -1), so the hinge angle is PI, and
  // the second argument, a rest angle of 1, is subtracted from it.
  EXPECT_NEAR(dihedral_angle(flat, 1.f, g), PI - 1.f, 1e-6f);
  for (const Vec3 v : g) EXPECT_EQ(v, Vec3{});
  // The third point lies on the hinge line, so its triangle has a zero normal and no angle exists.
  // The result must be exactly 0, not 0 minus the rest angle, and the gradients must be zero too.
  const std::array<Vec3, 4> degenerate{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{2, 0, 0}, Vec3{0.5f, -1, 0}};
  EXPECT_EQ(dihedral_angle(degenerate, 1.f, g), 0.f);
  for (const Vec3 v : g) EXPECT_EQ(v, Vec3{});
  // The normals are (0, 0, 1) and (0, -1, 0), whose dot product is 0, giving PI / 2.
  const std::array<Vec3, 4> right{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0.5f, 1, 0}, Vec3{0.5f, 0, 1}};
  EXPECT_NEAR(dihedral_angle(right, 0.f, g), PI / 2.f, 1e-6f);
}

TEST(SoftBend, gradients_match_central_differences) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int tested = 0;
  // Counts accepted samples, not draws, so 200 hinges are compared however many are skipped.
  while (tested < 200) {
    std::array<Vec3, 4> p;
    for (Vec3& v : p) v = Vec3{float(u(rng)), float(u(rng)), float(u(rng))};
    std::array<Vec3, 4> g;
    const float theta = dihedral_angle(p, 0.f, g);
    // Near 0 and PI the slope of acos grows without bound, so both the differences and the
    // gradients lose accuracy there; such hinges are drawn again.
    if (theta < 0.3f || theta > PI - 0.3f) continue;
    // Reference angle in double precision for the differences.
    auto angle = [](const std::array<Vec3, 4>& q, int k, int axis, double h) {
      // Widening before adding h matters: a step of 1e-6 is only a few float roundings wide near
      // 1, and the difference of two float angles would be mostly noise.
      double x[4][3];
      for (int i = 0; i < 4; ++i)
        for (int a = 0; a < 3; ++a) x[i][a] = q[i][a];
      x[k][axis] += h;
      double e[3], s[3], t[3], a[3], b[3];
      for (int i = 0; i < 3; ++i) {
        e[i] = x[1][i] - x[0][i];
        s[i] = x[2][i] - x[0][i];
        t[i] = x[3][i] - x[0][i];
      }
      auto cr = [](const double* l, const double* r, double* o) {
        o[0] = l[1] * r[2] - l[2] * r[1];
        o[1] = l[2] * r[0] - l[0] * r[2];
        o[2] = l[0] * r[1] - l[1] * r[0];
      };
      cr(e, s, a);
      cr(e, t, b);
      const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
      const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
      return std::acos((a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb));
    };
    const double h = 1e-6;
    for (int k = 0; k < 4; ++k)
      for (int axis = 0; axis < 3; ++axis) {
        const double fd = (angle(p, k, axis, h) - angle(p, k, axis, -h)) / (2 * h);
        // The tolerance is absolute for derivatives up to 1 and relative above that, since short
        // hinges or narrow wings give large gradients.
        EXPECT_NEAR(g[k][axis], fd, 2e-3 * std::max(1.0, std::fabs(fd))) << tested << " " << k << " " << axis;
      }
    ++tested;
  }
}

SoftBodyMaterial plastic(float yield, float creep, float max) {
  SoftBodyMaterial m;
  m.edge_plastic_yield = yield;
  m.edge_plastic_creep = creep;
  m.edge_plastic_max = max;
  return m;
}

TEST(SoftBend, rest_angle_creeps_by_the_excess_beyond_yield) {
  // The angle 0.5 exceeds the yield 0.1 by 0.4, and a step of 0.5 at creep 1 moves the rest angle
  // by 0.2. The impulse shrinks with the remaining deflection: (0.5 - 0.2) / 0.5 = 0.6.
  SoftBodyBend b;
  b.bend_impulse = 1.f;
  EXPECT_TRUE(creep_rest_angle(b, 0.5f, plastic(0.1f, 1.f, 1.f), 0.5f));
  EXPECT_NEAR(b.rest_angle, 0.2f, 1e-6f);
  EXPECT_NEAR(b.plastic_offset, 0.2f, 1e-6f);
  EXPECT_NEAR(b.bend_impulse, 0.6f, 1e-6f);
  SoftBodyBend fixed;
  // A maximum of 0 allows no offset at all, so repeated calls must neither report a change nor let
  // the rest angle drift.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(creep_rest_angle(fixed, 0.9f, plastic(0.1f, 1.f, 0.f), 0.5f));
  EXPECT_EQ(fixed.rest_angle, 0.f);
  SoftBodyBend within;
  // A deflection equal to the yield does not count as beyond it.
  EXPECT_FALSE(creep_rest_angle(within, 0.1f, plastic(0.1f, 1.f, 1.f), 0.5f));
  SoftBodyBend nan_rest;
  // A NaN offset must not spread into the rest angle, which stays at 0.
  nan_rest.plastic_offset = std::nanf("");
  EXPECT_FALSE(creep_rest_angle(nan_rest, 0.5f, plastic(0.1f, 1.f, 1.f), 0.5f));
  EXPECT_EQ(nan_rest.rest_angle, 0.f);
}

SoftBodyEdge edge_of(float rest) {
  SoftBodyEdge e;
  e.rest_length = rest;
  // Starting from an impulse of 1 makes the value read afterwards equal to the scale factor
  // itself.
  e.impulse = 1.f;
  return e;
}

TEST(EdgePlasticFlow, table) {
  struct Case {
    const char* name;
    SoftEdgePlasticFlow flow;
    float max, creep_step, length;
    float rest_after;
    bool changed;
  };
  // The target is the rest length at which the current length sits exactly at yield: 1.65 / 1.1 =
  // 1.5 in tension, 0.45 / 0.9 = 0.5 in compression. A creep step of 0.5 goes halfway, to 1.25,
  // and a step of 2 still stops at 1.5. A maximum of 0.2 caps the result at 1.2.
  const Case cases[] = {
      {"exactly at yield", SoftEdgePlasticFlow::Both, 1.f, 1.f, 1.1f, 1.f, false},
      {"compression flow ignores stretch", SoftEdgePlasticFlow::Compression, 1.f, 1.f, 1.5f, 1.f, false},
      {"tension flow ignores compression", SoftEdgePlasticFlow::Tension, 1.f, 1.f, 0.5f, 1.f, false},
      {"full step to the target", SoftEdgePlasticFlow::Both, 1.f, 2.f, 1.65f, 1.5f, true},
      {"half step", SoftEdgePlasticFlow::Both, 1.f, 0.5f, 1.65f, 1.25f, true},
      {"compressed to target", SoftEdgePlasticFlow::Both, 1.f, 1.f, 0.45f, 0.5f, true},
      {"max 0 holds the built length", SoftEdgePlasticFlow::Both, 0.f, 1.f, 1.65f, 1.f, false},
      {"upper bound", SoftEdgePlasticFlow::Both, 0.2f, 1.f, 1.65f, 1.2f, true},
  };
  for (const Case& c : cases) {
    SoftBodyMaterial m = plastic(0.1f, 1.f, c.max);
    m.edge_plastic_flow = c.flow;
    SoftBodyEdge e = edge_of(1.f);
    EXPECT_EQ(update_edge_plastic_flow(e, c.length, m, c.creep_step), c.changed) << c.name;
    EXPECT_NEAR(e.rest_length, c.rest_after, 1e-5f) << c.name;
    // The strain is the change relative to the built length, which is 1 here, so it equals the
    // rest length minus 1.
    EXPECT_NEAR(e.plastic_strain, c.rest_after - 1.f, 1e-5f) << c.name;
  }
}

TEST(EdgePlasticFlow, impulse_scaling_and_the_positive_lower_bound) {
  SoftBodyEdge e = edge_of(1.f);
  update_edge_plastic_flow(e, 1.65f, plastic(0.1f, 1.f, 1.f), 0.5f);
  // The elongation past rest falls from 0.65 to 0.40 as the rest length moves to 1.25, and the
  // stored impulse is scaled by that ratio, about 0.615.
  EXPECT_NEAR(e.impulse, (1.65f - 1.25f) / 0.65f, 1e-5f);
  // A maximum of 1 or more keeps a floor of f32 epsilon of the built length.
  SoftBodyEdge crushed = edge_of(1.f);
  // With a maximum of 3 the lower limit 1 - 3 would be negative, and the target 1e-9 / 0.9 is
  // below the floor, so the floor decides the result.
  update_edge_plastic_flow(crushed, 1e-9f, plastic(0.1f, 1.f, 3.f), 1.f);
  EXPECT_EQ(crushed.rest_length, 1.1920929e-7f);
  EXPECT_GT(crushed.rest_length, 0.f);
  // Off switches.
  SoftBodyEdge off = edge_of(1.f);
  // A yield of 0, a creep of 0 and a rest length of 0 each disable the flow on their own; with a
  // zero rest length a relative strain would have no meaning.
  EXPECT_FALSE(update_edge_plastic_flow(off, 2.f, plastic(0.f, 1.f, 1.f), 1.f));
  EXPECT_FALSE(update_edge_plastic_flow(off, 2.f, plastic(0.1f, 0.f, 1.f), 1.f));
  SoftBodyEdge zero = edge_of(0.f);
  EXPECT_FALSE(update_edge_plastic_flow(zero, 2.f, plastic(0.1f, 1.f, 1.f), 1.f));
}

}  // namespace
}  // namespace kelvo::physics
