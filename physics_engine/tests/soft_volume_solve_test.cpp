// Body volume and overlap volume constraints: preparation, the bias
// bounds, warm starts and the solve, on hand-made constraints.

#include <gtest/gtest.h>

#include <cmath>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {
namespace {

// A tetrahedron body (4 particles, 4 outward surface triangles) as one
// batch with one volume constraint over its single region.
struct VolumeSet {
  SoftBody body;
  SoftConstraintsSet set;
  SolverBodies bodies;

  explicit VolumeSet(float scale, std::array<float, 4> w = {1, 1, 1, 1}) {
    const Vec3 p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 4; ++i) {
      SoftParticle q;
      q.position = p[i] * scale;
      q.mass = 1.f;
      q.inverse_mass = w[static_cast<std::size_t>(i)];
      body.particles.push_back(q);
    }
    body.surface_triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    SoftVolumeRegion r;
    r.triangles = {0, 1, 2, 3};
    r.particles = {0, 1, 2, 3};
    r.rest_volume = 1.f / 6.f;
    body.volume_regions.push_back(r);
    SoftBodyBatch b;
    b.body = &body;
    b.particle_count = 4;
    b.volume_range = {0, 1};
    set.batches.push_back(std::move(b));
    set.particle_solver_indices = {0, 1, 2, 3};
    set.volume_gradients.assign(4, Vec3{});
    SoftBodyVolumeConstraint v;
    v.gradient_start = 0;
    v.gradient_end = 4;
    v.target_volume = 1.f / 6.f;
    v.bias_rate = 10.f;
    v.max_corrective_velocity = 0.5f;
    set.volume_constraints.push_back(v);
    bodies.resize(4);
    for (int i = 0; i < 4; ++i) {
      bodies.poses[static_cast<std::size_t>(i)].center = body.particles[static_cast<std::size_t>(i)].position;
      bodies.poses[static_cast<std::size_t>(i)].inv_mass = Vec3{1, 1, 1} * w[static_cast<std::size_t>(i)];
    }
  }
  SoftBodyVolumeConstraint& c() { return set.volume_constraints[0]; }
  void prepare() { soft_constraint_prepare::prepare_batch(set, 0, bodies, true); }
  void solve() { soft_constraint_solve::solve_volume_constraint(set, 0, bodies, false, 0.f); }
};

TEST(SoftVolumeSolve, the_preparation_measures_the_region_and_its_gradients) {
  VolumeSet v(2.f);
  v.prepare();
  // Volume 8/6 against 1/6; gradients of a · (b × c) / 6 per corner.
  EXPECT_NEAR(v.c().value, 8.f / 6.f - 1.f / 6.f, 1e-6f);
  EXPECT_NEAR(geometry::norm(v.set.volume_gradients[1] - Vec3{4.f / 6.f, 0, 0}), 0.f, 1e-6f);
  Vec3 sum;
  for (const Vec3& g : v.set.volume_gradients) sum = sum + g;
  EXPECT_NEAR(geometry::norm(sum), 0.f, 1e-6f) << "a closed surface's gradients sum to zero";
  EXPECT_GT(v.c().effective_mass, 0.f);
  // Flipped orientation: the target counts negative.
  VolumeSet f(2.f);
  f.body.volume_regions[0].orientation_flipped = 1;
  f.prepare();
  EXPECT_NEAR(f.c().value, 8.f / 6.f + 1.f / 6.f, 1e-6f);
}

TEST(SoftVolumeSolve, a_region_without_movable_particles_has_no_effect) {
  VolumeSet v(2.f, {0, 0, 0, 0});
  v.prepare();
  EXPECT_EQ(v.c().effective_mass, 0.f);
  v.solve();
  EXPECT_EQ(v.c().impulse, 0.f);
  for (const SolverVel& s : v.bodies.velocities) EXPECT_EQ(s.linear, Vec3{});
}

TEST(SoftVolumeSolve, an_oversized_region_is_pulled_in_no_faster_than_the_corrective_bound) {
  VolumeSet v(2.f);
  v.prepare();
  v.solve();
  // b = clamp(value × bias rate, ±c), c = 0.5 / (max |g| w × m).
  float largest = 0.f;
  for (const Vec3& g : v.set.volume_gradients) largest = std::max(largest, geometry::norm(g));
  const float bound = 0.5f / (largest * v.c().effective_mass);
  EXPECT_NEAR(v.c().impulse, bound * v.c().effective_mass, 1e-5f);
  // The fastest particle's speed is then the corrective bound itself.
  float fastest = 0.f;
  for (const SolverVel& s : v.bodies.velocities) fastest = std::max(fastest, geometry::norm(s.linear));
  EXPECT_NEAR(fastest, 0.5f, 1e-5f);
  // The rate of volume change is inward.
  float rate = 0.f;
  for (std::size_t i = 0; i < 4; ++i) rate += dot(v.set.volume_gradients[i], v.bodies.velocities[i].linear);
  EXPECT_LT(rate, 0.f);
}

TEST(SoftVolumeSolve, a_crossed_corrective_bound_stops_with_the_clamp_message) {
  VolumeSet v(2.f);
  v.c().max_corrective_velocity = -1.f;
  v.prepare();
  EXPECT_FATAL_PREFIX(v.solve(), "min > max, or either was NaN. min = ");
}

// An overlap constraint over two particles pushed along ±x.
struct OverlapSet {
  SoftConstraintsSet set;
  SolverBodies bodies;

  OverlapSet() {
    bodies.resize(3);
    set.overlap_gradient_entries = {{0, 1.f, {1, 0, 0}, {0, 0, 0}}, {1, 1.f, {-1, 0, 0}, {1, 0, 0}}};
    set.overlap_entry_impulses = {Vec3{0.5f, 0, 0}, Vec3{-0.5f, 0, 0}};
    SoftVolumeConstraint o;
    o.entries = {0, 2};
    o.bias_rate = 10.f;
    o.max_speed = 0.2f;
    o.inv_step = 60.f;
    o.memory_linked = 1;
    o.warm_pending = 1;
    set.overlap_volume_constraints.push_back(o);
    bodies.poses[1].center = {1, 0, 0};
  }
  SoftVolumeConstraint& o() { return set.overlap_volume_constraints[0]; }
  void solve() { soft_constraint_solve::solve_overlap_volume(set, 0, bodies); }
};

TEST(SoftOverlapSolve, a_paced_overlap_is_bounded_by_the_pace_over_its_response) {
  OverlapSet s;
  s.o().target = 1.f;
  s.solve();
  // W = 2, M = 1, e_m = 1/2, r = 1/2: the bias is at most 0.2 / 0.5.
  EXPECT_NEAR(s.o().lambda, 0.5f * 0.4f, 1e-6f);
  EXPECT_NEAR(s.bodies.velocities[0].linear.x, -0.2f, 1e-6f);
  EXPECT_NEAR(s.bodies.velocities[1].linear.x, 0.2f, 1e-6f);
}

TEST(SoftOverlapSolve, a_resolved_overlap_lets_its_impulse_fall_but_never_below_zero) {
  OverlapSet s;
  s.o().lambda = 1.f;
  s.o().target = -0.01f;
  s.solve();
  // b = 60 × −0.01 = −0.6; λ' = max(0, ½ (−0.6) + 1) = 0.7, then at most
  // max_speed / M = 0.2 in paced mode.
  EXPECT_NEAR(s.o().lambda, 0.2f, 1e-6f);
  OverlapSet deep;
  deep.o().lambda = 0.1f;
  deep.o().target = -1.f;
  deep.solve();
  EXPECT_EQ(deep.o().lambda, 0.f);
  // No weight at all: nothing happens.
  OverlapSet none;
  none.set.overlap_gradient_entries[0].inverse_mass = 0.f;
  none.set.overlap_gradient_entries[1].inverse_mass = 0.f;
  none.o().target = 1.f;
  none.solve();
  EXPECT_EQ(none.o().lambda, 0.f);
}

TEST(SoftOverlapSolve, the_entry_impulses_warm_start_only_the_first_time_in_a_step) {
  OverlapSet s;
  s.o().lambda = 0.25f;
  soft_constraint_solve::warmstart_overlap_volume(s.set, 0, s.bodies);
  EXPECT_EQ(s.o().warm_pending, 0);
  EXPECT_EQ(s.bodies.velocities[0].linear, (Vec3{0.5f, 0, 0}));
  EXPECT_EQ(s.bodies.velocities[1].linear, (Vec3{-0.5f, 0, 0}));
  // Later warm starts apply the accumulated impulse along the gradients.
  soft_constraint_solve::warmstart_overlap_volume(s.set, 0, s.bodies);
  EXPECT_EQ(s.bodies.velocities[0].linear, (Vec3{0.25f, 0, 0}));
  EXPECT_EQ(s.bodies.velocities[1].linear, (Vec3{-0.25f, 0, 0}));
  // Without a memory link nothing is warm started.
  OverlapSet unlinked;
  unlinked.o().memory_linked = 0;
  soft_constraint_solve::warmstart_overlap_volume(unlinked.set, 0, unlinked.bodies);
  EXPECT_EQ(unlinked.bodies.velocities[0].linear, Vec3{});
}

TEST(SoftOverlapSolve, a_rigid_counter_takes_the_opposite_impulse) {
  OverlapSet s;
  s.set.overlap_gradient_entries.pop_back();
  s.set.overlap_entry_impulses.pop_back();
  s.o().entries = {0, 1};
  s.o().has_rigid = 1;
  s.o().rigid_body = 2;
  s.o().rigid_linear_jacobian = {-1, 0, 0};
  s.bodies.poses[2].inv_mass = {1, 1, 1};
  s.o().target = 1.f;
  s.o().max_speed = SOFT_F32_MAX;
  s.solve();
  EXPECT_LT(s.bodies.velocities[0].linear.x, 0.f);
  EXPECT_FLOAT_EQ(s.bodies.velocities[2].linear.x, -s.bodies.velocities[0].linear.x);
}

}  // namespace
}  // namespace kelvo::physics
