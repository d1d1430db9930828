// The soft write-back: tear damage of edges and cells, plastic flow of
// cells, particles with damping and targets, and the per-body results.

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {
namespace {

// One body with a single edge of rest length 1 between particles 0 and 1,
// its distance constraint at length `length`, in one batch.
struct EdgeSet {
  SoftBody body;
  SoftConstraintsSet set;

  // The current length is given through the constraint's positions. The particles keep their
  // default positions, so moving them would not stretch the edge.
  explicit EdgeSet(float length, bool surface = true) {
    for (int i = 0; i < 2; ++i) {
      SoftParticle p;
      p.on_surface = surface ? 1 : 0;
      body.particles.push_back(p);
    }
    SoftBodyEdge e;
    e.particles = {0, 1};
    e.rest_length = 1.f;
    body.edges.push_back(e);
    body.material.tear_strain = 0.5f;
    SoftBodyBatch b;
    // The batch refers to the body inside this object, so an EdgeSet must stay where it was
    // constructed.
    b.body = &body;
    b.particle_count = 2;
    // The force measure divides the peak impulse by this group step, not by the `dt` passed to
    // `write_back`.
    b.group_dt = 0.01f;
    set.batches.push_back(std::move(b));
    SoftScalarConstraint q;
    q.kind = q.source = SOFT_DISTANCE;
    q.particle_count = 2;
    q.positions[1] = {length, 0, 0};
    q.impulse = 0.125f;
    set.scalar_constraints.push_back(q);
  }
  void write_back(float dt = 1.f / 60.f) { soft_constraint_writeback::write_back_elements(set, 0, 1, dt); }
  const SoftBodyEdge& edge() const { return body.edges[0]; }
};

TEST(SoftTearDamage, an_edge_tears_only_beyond_its_tear_strain) {
  // A strain of 0.5 over the limit 0.5 gives damage of exactly 1, which does not tear yet. At
  // length 1.6 the ratio is 0.6 / 0.5 = 1.2, and the edge tears.
  EdgeSet at(1.5f);
  at.write_back();
  EXPECT_EQ(at.edge().damage, 1.f);
  EXPECT_EQ(at.edge().torn, 0);
  EXPECT_EQ(at.set.batches[0].torn, 0);
  EXPECT_EQ(at.edge().impulse, 0.125f) << "the impulse is kept for the warm start";
  EdgeSet beyond(1.6f);
  beyond.write_back();
  EXPECT_EQ(beyond.edge().torn, 1);
  EXPECT_EQ(beyond.set.batches[0].torn, 1);
  // Tearing passes from the edge to its batch and from there to the body, so the bodies have to be
  // written back after the elements.
  soft_constraint_writeback::write_back_bodies(beyond.set);
  EXPECT_EQ(beyond.body.tear_pending, 1);
}

TEST(SoftTearDamage, interior_edges_with_strength_two_need_twice_the_strain) {
  // Strength 2 raises the interior limit from 0.5 to 1. The strain 0.6 then gives damage 0.6,
  // length 2 gives exactly 1 and holds, and length 2.1 gives 1.1 and tears.
  EdgeSet interior(1.6f, false);
  interior.body.material.interior_strength = 2.f;
  interior.write_back();
  EXPECT_EQ(interior.edge().torn, 0);
  EXPECT_NEAR(interior.edge().damage, 0.6f, 1e-6f);
  EdgeSet strong(2.f, false);
  strong.body.material.interior_strength = 2.f;
  strong.write_back();
  EXPECT_EQ(strong.edge().damage, 1.f);
  EXPECT_EQ(strong.edge().torn, 0);
  EdgeSet torn(2.1f, false);
  torn.body.material.interior_strength = 2.f;
  torn.write_back();
  EXPECT_EQ(torn.edge().torn, 1);
  // A surface edge is not strengthened.
  EdgeSet surface(1.6f, true);
  surface.body.material.interior_strength = 2.f;
  surface.write_back();
  EXPECT_EQ(surface.edge().torn, 1);
}

TEST(SoftTearDamage, smoothing_approaches_the_overload_with_its_time_constant) {
  EdgeSet e(1.25f);  // target damage 0.5
  e.body.material.tear_smoothing = 0.5f;
  const float dt = 1.f / 60.f;
  for (int i = 0; i < 30; ++i) e.write_back(dt);  // 0.5 s = one time constant
  // After one time constant the damage is 0.5 × (1 − 1/e), about 0.316. The tolerance demands an
  // exponential step: adding dt / 0.5 of the gap each time would end near 0.319 and fail.
  EXPECT_NEAR(e.edge().damage, 0.5f * (1.f - std::exp(-1.f)), 1e-4f);
  // Another 10 s is twenty time constants, so the damage has settled at its target without passing
  // it.
  for (int i = 0; i < 600; ++i) e.write_back(dt);
  EXPECT_NEAR(e.edge().damage, 0.5f, 1e-4f);
  EXPECT_EQ(e.edge().torn, 0);
}

TEST(SoftTearDamage, the_force_measure_reads_the_peak_impulse_over_the_group_step) {
  EdgeSet e(1.f);
  // Clearing the strain limit leaves the force as the only measure. The edge is at rest length,
  // and 20 N against the limit of 10 gives damage 2.
  e.body.material.tear_strain.reset();
  e.body.material.tear_force = 10.f;
  e.set.scalar_constraints[0].peak_impulse = 0.2f;  // 20 N over 0.01 s
  e.write_back();
  EXPECT_NEAR(e.edge().damage, 2.f, 1e-5f);
  EXPECT_EQ(e.edge().torn, 1);
  // Neither measure: no damage at all.
  EdgeSet off(3.f);
  off.body.material.tear_strain.reset();
  off.write_back();
  EXPECT_EQ(off.edge().damage, 0.f);
}

// The rest volume 1/6 is that of the corners in `UNIT`, and the two have to match for the volume
// checks. The inverse rest shape is not set here; the plastic flow fills it in.
SoftBodyCell unit_cell() {
  SoftBodyCell c;
  c.particles = {0, 1, 2, 3};
  c.rest_volume = 1.f / 6.f;
  return c;
}

// The edges from the first corner are the three axes, so the undeformed edge matrix is the
// identity and the new rest shape equals the plastic matrix itself.
constexpr std::array<Vec3, 4> UNIT{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};

TEST(SoftCellPlasticity, strain_within_the_yield_or_a_zero_maximum_keeps_the_identity) {
  SoftBodyMaterial m;
  m.plastic_yield = 0.1f;
  m.plastic_creep = 10.f;
  m.plastic_max = 1.f;
  SoftBodyCell c = unit_cell();
  // Pure dilation has no deviator; a small shear stays below the yield.
  EXPECT_FALSE(soft_constraint_writeback::cell_plastic_flow(c, {0.3f, 0.3f, 0.3f, 0, 0, 0}, false, UNIT, m, 0.1f));
  EXPECT_FALSE(soft_constraint_writeback::cell_plastic_flow(c, {0, 0, 0, 0.05f, 0, 0}, false, UNIT, m, 0.1f));
  EXPECT_EQ(c.plastic_matrix, Mat3::identity());
  // An inverted cell never flows.
  EXPECT_FALSE(soft_constraint_writeback::cell_plastic_flow(c, {0.5f, -0.5f, 0, 0, 0, 0}, true, UNIT, m, 0.1f));
  // The same strain is far past the yield of 0.1, but a maximum of 0 leaves no room for plastic
  // strain. The matrix may be recomputed on this path, so it is compared with a tolerance.
  m.plastic_max = 0.f;
  EXPECT_TRUE(!soft_constraint_writeback::cell_plastic_flow(c, {0.5f, -0.5f, 0, 0, 0, 0}, false, UNIT, m, 0.1f));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(c.plastic_matrix(i, j), i == j ? 1.f : 0.f, 1e-6f);
}

TEST(SoftCellPlasticity, a_yielding_cell_takes_a_new_rest_shape_of_the_same_volume) {
  SoftBodyMaterial m;
  m.plastic_yield = 0.01f;
  m.plastic_creep = 1.f;
  m.plastic_max = 1.f;
  SoftBodyCell c = unit_cell();
  // Starting from 1 makes the shrinking of the stored impulses visible.
  c.strain_impulses = {1, 1, 1, 1, 1, 1};
  ASSERT_TRUE(soft_constraint_writeback::cell_plastic_flow(c, {0.2f, -0.2f, 0, 0, 0, 0}, false, UNIT, m, 0.5f));
  EXPECT_NEAR(c.plastic_matrix.determinant(), 1.f, 1e-5f);
  EXPECT_GT(c.plastic_matrix(0, 0), 1.f);
  EXPECT_LT(c.plastic_matrix(1, 1), 1.f);
  // The plastic matrix has determinant 1, so the cell is longer along x and shorter along y while
  // its rest volume stays 1/6.
  EXPECT_NEAR(c.rest_volume, 1.f / 6.f, 1e-5f);
  // The inverse rest shape inverts P × the undeformed edges.
  const Mat3 s = c.plastic_matrix * Mat3::identity();
  const Mat3 product = c.inverse_rest * s;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(product(i, j), i == j ? 1.f : 0.f, 1e-5f);
  EXPECT_LT(c.strain_impulses[0], 1.f) << "impulses shrink by 1 − a";
}

TEST(SoftCellPlasticity, the_principal_strain_is_the_largest_eigenvalue) {
  // The largest signed value counts, not the largest magnitude: 0.1 is expected although −0.2 is
  // further from zero.
  EXPECT_NEAR(soft_constraint_writeback::cell_principal_strain({0.1f, -0.2f, 0.05f, 0, 0, 0}, Mat3::identity()),
              0.1f, 1e-6f);
  // Pure shear s: eigenvalues ±s.
  EXPECT_NEAR(soft_constraint_writeback::cell_principal_strain({0, 0, 0, 0.3f, 0, 0}, Mat3::identity()), 0.3f, 1e-5f);
}

TEST(SoftParticleWriteBack, particles_take_their_solver_state_with_damping_and_pins_their_targets) {
  SoftBody body;
  body.linear_damping = 1.f;
  for (int i = 0; i < 3; ++i) body.particles.push_back(SoftParticle{});
  body.particles[0].inverse_mass = 1.f;
  body.particles[1].inverse_mass = 0.f;
  body.particles[1].kinematic = 1;
  body.particles[1].target = {5, 5, 5};
  body.particles[2].inverse_mass = 0.f;
  SoftConstraintsSet set;
  SoftBodyBatch b;
  b.body = &body;
  b.particle_count = 3;
  set.batches.push_back(std::move(b));
  set.particle_solver_indices = {0, 1, 2};
  SolverBodies bodies;
  bodies.resize(3);
  for (std::size_t i = 0; i < 3; ++i) {
    bodies.poses[i].center = {1, 2, 3};
    bodies.velocities[i].linear = {2, 0, 0};
  }
  soft_constraint_writeback::write_back_particles(set, 0, bodies, 0.5f);
  // The damping divides by 1 + dt × damping = 1 + 0.5 × 1, so 2 becomes 2 / 1.5. In this form the
  // velocity shrinks but cannot change sign, however large the step.
  EXPECT_EQ(body.particles[0].velocity, (Vec3{2.f / 1.5f, 0, 0}));
  EXPECT_EQ(body.particles[0].position, (Vec3{1, 2, 3}));
  EXPECT_EQ(body.particles[1].position, (Vec3{5, 5, 5})) << "a pinned particle with a target lands on it";
  EXPECT_EQ(body.particles[1].velocity, (Vec3{2, 0, 0})) << "no damping of pinned particles";
  // Pinned but without a target, this particle takes the solver's position like a free one.
  EXPECT_EQ(body.particles[2].position, (Vec3{1, 2, 3}));
}

TEST(SoftBodyWriteBack, a_body_solved_in_two_islands_keeps_the_larger_contact_peak) {
  SoftBody body;
  body.contact_peak = 0.7f;
  body.contact_impulse = 3.f;
  SoftConstraintsSet set;
  SoftBodyBatch b;
  b.body = &body;
  b.has_contact_peak = 1;
  b.contact_peak = 2.f;
  b.rest_changed = 1;
  set.batches.push_back(std::move(b));
  // The first write-back of a step moves the old peak 0.7 to the previous one, takes the new peak
  // and clears the contact impulse. It also sets `contact_peak_updated`, by which later calls know
  // that the shift is done.
  soft_constraint_writeback::write_back_bodies(set);
  EXPECT_EQ(body.previous_contact_peak, 0.7f);
  EXPECT_EQ(body.contact_peak, 2.f);
  EXPECT_EQ(body.contact_peak_updated, 1);
  EXPECT_EQ(body.contact_impulse, 0.f);
  EXPECT_EQ(body.rest_shape_changed, 1);
  // The second island of the step: smaller peak, then a larger one.
  set.batches[0].contact_peak = 1.f;
  set.batches[0].rest_changed = 0;
  // The updated mark is still set, so this counts as the same step: the peak becomes max(2, 1) = 2
  // and the previous peak stays 0.7. Shifting again would lose the value from the step before.
  soft_constraint_writeback::write_back_bodies(set);
  EXPECT_EQ(body.contact_peak, 2.f);
  EXPECT_EQ(body.previous_contact_peak, 0.7f);
  set.batches[0].contact_peak = 3.f;
  soft_constraint_writeback::write_back_bodies(set);
  EXPECT_EQ(body.contact_peak, 3.f);
  EXPECT_EQ(body.previous_contact_peak, 0.7f);
  EXPECT_EQ(body.rest_shape_changed, 0);
}

}  // namespace
}  // namespace kelvo::physics
