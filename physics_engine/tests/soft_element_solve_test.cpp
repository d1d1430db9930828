// The element constraint solve: first-pass evaluation, warm start and one
// solve of scalar (distance, bend, volume) and elastic (Linear and
// NeoHookean) constraints, the resweep marks and the resweep pass.

#include <gtest/gtest.h>

#include <cmath>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {
namespace {

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// A set of one constraint and solver bodies at the given positions.
struct OneElement {
  SoftConstraintsSet set;
  SolverBodies bodies;
  SoftElementBatch batch;

  explicit OneElement(std::initializer_list<Vec3> positions) {
    bodies.resize(positions.size());
    std::size_t i = 0;
    for (const Vec3 p : positions) {
      bodies.poses[i].center = p;
      bodies.poses[i].inv_mass = {1, 1, 1};
      ++i;
    }
  }
  // Adds the constraint over the first `count` particles, at most 4. The returned reference points
  // into the vector, so a further push_back may invalidate it.
  SoftScalarConstraint& scalar(std::uint8_t kind, float rest, std::uint8_t count) {
    SoftScalarConstraint q;
    q.kind = q.source = kind;
    q.particle_count = count;
    q.rest_value = rest;
    q.bias_rate = 10.f;
    q.compliance = 0.1f;
    for (std::uint32_t k = 0; k < count; ++k) {
      q.solver_indices[k] = k;
      q.inverse_masses[k] = 1.f;
    }
    set.scalar_constraints.push_back(q);
    // The 7 is neither 0 nor 1, so a flag that later reads 0 or 1 was written by the solve.
    set.resweep_flags.assign(1, 7);
    batch = {0, 1, 0, 0};
    return set.scalar_constraints.back();
  }
  // With `first` set, the geometry (gradients, bias, effective mass) is evaluated before the
  // velocity solve; later calls reuse it. `resweep` is the strain above which a distance is
  // marked.
  void solve(bool first, bool warm = false, float coefficient = 1.f, float resweep = 0.75f) {
    soft_constraint_solve::solve_element(set, batch, 0, bodies, first, warm, coefficient, resweep);
  }
};

TEST(SoftElementSolve, a_distance_between_coincident_particles_points_along_x) {
  OneElement e({{1, 2, 3}, {1, 2, 3}});
  e.scalar(SOFT_DISTANCE, 0.5f, 2);
  e.solve(true);
  const SoftScalarConstraint& q = e.set.scalar_constraints[0];
  // Two coincident points have no direction to normalise, so the x axis stands in. A velocity
  // changes by minus impulse × gradient × inverse mass: a negative impulse moves particle 0 to -x
  // and particle 1 to +x.
  EXPECT_EQ(q.gradients[0], (Vec3{-1, 0, 0}));
  EXPECT_EQ(q.gradients[1], (Vec3{1, 0, 0}));
  // The bias is (length - rest) × bias rate, here (0 - 0.5) × 10 = -5.
  EXPECT_FLOAT_EQ(q.bias, -0.5f * 10.f);
  // W = 2, compliance term 0.2, inverse effective mass 1 / 2.2; from rest
  // the impulse is bias / 2.2 and pushes the particles apart along x.
  EXPECT_FLOAT_EQ(q.inverse_effective_mass, 1.f / 2.2f);
  EXPECT_FLOAT_EQ(q.impulse, -5.f / 2.2f);
  EXPECT_LT(e.bodies.velocities[0].linear.x, 0.f);
  EXPECT_GT(e.bodies.velocities[1].linear.x, 0.f);
}

TEST(SoftElementSolve, particles_without_inverse_mass_take_no_correction) {
  OneElement e({{0, 0, 0}, {2, 0, 0}});
  SoftScalarConstraint& q = e.scalar(SOFT_DISTANCE, 1.f, 2);
  // The masses that count are the constraint's own; the poses keep an inverse mass of 1. With W =
  // 0 there is nothing to divide by, so the inverse effective mass becomes 0 and the stored
  // impulse stays, even though the edge is stretched and its ends separate.
  q.inverse_masses = {0, 0, 0, 0};
  q.impulse = 0.25f;
  e.bodies.velocities[1].linear = {1, 0, 0};
  e.solve(true);
  EXPECT_EQ(e.set.scalar_constraints[0].inverse_effective_mass, 0.f);
  EXPECT_EQ(e.set.scalar_constraints[0].impulse, 0.25f);
  EXPECT_EQ(e.bodies.velocities[0].linear, Vec3{});
  EXPECT_EQ(e.bodies.velocities[1].linear, (Vec3{1, 0, 0}));
}

TEST(SoftElementSolve, a_one_sided_edge_under_compression_ends_every_solve_at_zero) {
  OneElement e({{0, 0, 0}, {0.5f, 0, 0}});
  SoftScalarConstraint& q = e.scalar(SOFT_DISTANCE, 1.f, 2);
  // The lower bound applies to the accumulated impulse, not to the increment. That lets the solve
  // take back the warm-started 0.3 and end at 0; with a bounded increment the 0.3 would remain and
  // the compressed edge would keep pulling.
  q.impulse_min = 0.f;
  q.impulse = 0.3f;
  e.bodies.velocities[1].linear = {-1, 0, 0};
  e.solve(true, true, 1.f);
  EXPECT_EQ(e.set.scalar_constraints[0].impulse, 0.f);
  e.solve(false);
  EXPECT_EQ(e.set.scalar_constraints[0].impulse, 0.f);
}

TEST(SoftElementSolve, a_warm_start_at_coefficient_zero_drops_the_impulse_and_still_solves) {
  OneElement cold({{0, 0, 0}, {1.2f, 0, 0}});
  cold.scalar(SOFT_DISTANCE, 1.f, 2);
  cold.solve(true);
  OneElement warm({{0, 0, 0}, {1.2f, 0, 0}});
  warm.scalar(SOFT_DISTANCE, 1.f, 2).impulse = 5.f;
  warm.solve(true, true, 0.f);
  // Exact equality is intended: 5 × 0 leaves the same starting state as the cold run, and both
  // then reach (1.2 - 1) × 10 / 2.2, about 0.91. The peak of 5 can therefore only come from the
  // impulse stored before scaling.
  EXPECT_EQ(warm.set.scalar_constraints[0].impulse, cold.set.scalar_constraints[0].impulse);
  EXPECT_EQ(warm.bodies.velocities[0].linear, cold.bodies.velocities[0].linear);
  EXPECT_EQ(warm.set.scalar_constraints[0].peak_impulse, 5.f) << "the peak saw the impulse before the warm start";
}

TEST(SoftElementSolve, only_over_strained_distances_are_marked_for_the_resweep) {
  struct Case {
    const char* what;
    std::uint8_t kind;
    float rest;
    std::uint8_t marked;
  };
  // Distances stretched to 2 (strain 1 > 0.75); bends and volumes far from
  // their rest values; a distance of rest 0.
  const Case cases[] = {{"distance", SOFT_DISTANCE, 1.f, 1},
                        {"distance of rest 0", SOFT_DISTANCE, 0.f, 0},
                        {"bend", SOFT_BEND, 0.1f, 0},
                        {"volume", SOFT_VOLUME, 10.f, 0}};
  for (const Case& c : cases) {
    OneElement e({{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    // A distance uses just the first two of the four positions, which lie 2 apart. With rest 0 the
    // strain (length - rest) / rest has no value, and the constraint is left unmarked.
    e.scalar(c.kind, c.rest, c.kind == SOFT_DISTANCE ? 2 : 4);
    e.solve(true);
    EXPECT_EQ(e.set.resweep_flags[0], c.marked) << c.what;
  }
  // The largest resweep strain marks nothing.
  OneElement e({{0, 0, 0}, {1e6f, 0, 0}});
  e.scalar(SOFT_DISTANCE, 1.f, 2);
  // The strain here is about a million, yet still below the largest float, so passing that value
  // switches marking off.
  e.solve(true, false, 1.f, SOFT_F32_MAX);
  EXPECT_EQ(e.set.resweep_flags[0], 0);
}

TEST(SoftElementSolve, the_resweep_solves_marked_constraints_once_more) {
  OneElement e({{0, 0, 0}, {2, 0, 0}});
  e.scalar(SOFT_DISTANCE, 1.f, 2);
  // The resweep finds constraints through a group's range and not through the batch, so the set
  // needs a group that covers the one constraint.
  e.set.groups.resize(1);
  e.set.groups[0].scalar_range = {0, 1};
  e.solve(true);
  // Other constraints moved a particle since: the resweep answers it.
  const float once = e.set.scalar_constraints[0].impulse;
  // The first solve already balanced the row: bias 10, rate -9.09 and compliance term -0.91 add up
  // to 0, so a repeat alone would change nothing. The extra separating speed of 1 adds 1 / 2.2,
  // taking the impulse from 4.55 to 5.
  e.bodies.velocities[1].linear.x += 1.f;
  soft_constraint_solve::resweep_group(e.set, 0, e.bodies);
  EXPECT_GT(e.set.scalar_constraints[0].impulse, once);
  // Clearing the flag by hand and repeating the same push shows that the flag alone decides
  // whether the row is solved.
  e.set.resweep_flags[0] = 0;
  const float twice = e.set.scalar_constraints[0].impulse;
  e.bodies.velocities[1].linear.x += 1.f;
  soft_constraint_solve::resweep_group(e.set, 0, e.bodies);
  EXPECT_EQ(e.set.scalar_constraints[0].impulse, twice) << "an unmarked constraint is not touched";
}

// A unit right tetrahedron cell as an elastic constraint.
struct OneCell {
  SoftConstraintsSet set;
  SolverBodies bodies;
  SoftElementBatch batch{0, 0, 0, 1};

  OneCell(SoftElasticModel model, const std::array<Vec3, 4>& at) {
    bodies.resize(4);
    SoftElasticConstraint c;
    c.model = model;
    // Gradients of the four corner weights of the unit tetrahedron; the first weight is 1 - x - y
    // - z. They add up to zero, so moving the whole cell causes no strain and the impulses leave
    // total momentum unchanged.
    c.gradients = {Vec3{-1, -1, -1}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
    for (std::uint32_t k = 0; k < 4; ++k) {
      c.solver_indices[k] = k;
      c.inverse_masses[k] = 1.f;
      bodies.poses[k].center = at[k];
    }
    // These limits apply as they stand only while the cell is inverted. Otherwise values below 1
    // are raised to 1.
    c.correction_limits = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
    c.volumetric_limit = 0.2f;
    c.shear_stiffness = 10.f;
    c.bulk_stiffness = 30.f;
    c.step = 0.01f;
    // A zero block lets the NeoHookean tests see that evaluation has filled it. The Linear tests
    // that expect impulses set it themselves.
    c.block = Mat6{};
    set.elastic_constraints.push_back(c);
    set.resweep_flags.assign(1, 0);
  }
  SoftElasticConstraint& c() { return set.elastic_constraints[0]; }
  // Runs a full first pass without warm start: geometry first, then one velocity solve, so
  // impulses and velocities change as well.
  void evaluate() { soft_constraint_solve::solve_element(set, batch, 0, bodies, true, false, 0.f, 0.75f); }
};

constexpr std::array<Vec3, 4> REST{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};

TEST(SoftElementSolve, a_neo_hookean_cell_at_rest_has_no_stress) {
  OneCell cell(SoftElasticModel::NeoHookean, REST);
  cell.evaluate();
  for (const float s : cell.c().strains) EXPECT_EQ(s, 0.f);
  for (const float s : cell.c().stress_impulses) EXPECT_EQ(s, 0.f) << "J = 1, s = −μ: μI − μ cof I = 0";
  EXPECT_EQ(cell.c().inverted, 0);
  EXPECT_EQ(cell.c().evaluated_strains, cell.c().strains) << "the first pass always evaluates the blocks";
  EXPECT_NE(cell.c().block, Mat6{});
}

// The threshold of 0.02 is measured from the strains of the last block evaluation, not from the
// previous pass. Otherwise a cell deforming slowly could drift far from its blocks without a
// refresh: here 1 % to 3 % is only a step of 0.02, but 0.03 from the evaluated state.
TEST(SoftElementSolve, neo_hookean_blocks_are_kept_while_strains_move_at_most_two_hundredths) {
  OneCell cell(SoftElasticModel::NeoHookean, REST);
  cell.evaluate();
  const Mat6 first = cell.c().block;
  // Stretch x by 1 %: strains move by 0.01, the blocks stay.
  cell.bodies.poses[1].center = {1.01f, 0, 0};
  cell.evaluate();
  EXPECT_EQ(cell.c().block, first);
  EXPECT_NE(cell.c().stress_impulses[0], 0.f) << "the stress follows the strains every pass";
  // Still the strain at rest, since the blocks were kept; the next comparison starts from this
  // value.
  EXPECT_EQ(cell.c().evaluated_strains[0], 0.f);
  // 3 %: re-evaluated.
  cell.bodies.poses[1].center = {1.03f, 0, 0};
  cell.evaluate();
  EXPECT_NE(cell.c().block, first);
  EXPECT_FLOAT_EQ(cell.c().evaluated_strains[0], cell.c().strains[0]);
}

TEST(SoftElementSolve, an_inverted_cell_clamps_its_strains_with_its_stored_limits) {
  // Particle 3 through the base: det F = −1.
  const std::array<Vec3, 4> flipped{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, -1}};
  for (const SoftElasticModel model : {SoftElasticModel::Linear, SoftElasticModel::NeoHookean}) {
    OneCell inverted(model, flipped);
    inverted.evaluate();
    EXPECT_EQ(inverted.c().inverted, 1);
    for (const float s : inverted.c().strains) EXPECT_LE(std::fabs(s), 0.2f);
    // The same stretch without inversion clamps at 1 or more.
    const std::array<Vec3, 4> stretched{Vec3{0, 0, 0}, Vec3{3, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
    OneCell plain(model, stretched);
    plain.evaluate();
    EXPECT_EQ(plain.c().inverted, 0);
    // A stretch to 3 is a strain of 2. The stored limit 0.2 is raised to 1, and the strain is cut
    // to that.
    EXPECT_FLOAT_EQ(plain.c().strains[0], 1.f);
  }
}

TEST(SoftElementSolve, a_crossed_strain_limit_stops_with_the_clamp_message) {
  const std::array<Vec3, 4> flipped{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, -1}};
  OneCell negative(SoftElasticModel::Linear, flipped);
  // The clamp range runs from minus the limit to plus the limit, so -1 gives the range 1 to -1,
  // which is empty. The NaN below trips the other half of the same message.
  negative.c().correction_limits[0] = -1.f;
  EXPECT_FATAL_PREFIX(negative.evaluate(), "min > max, or either was NaN. min = ");
  OneCell nan(SoftElasticModel::Linear, flipped);
  nan.c().correction_limits[2] = NAN_F;
  EXPECT_FATAL_PREFIX(nan.evaluate(), "min > max, or either was NaN. min = ");
  // Not inverted, the same limits are raised to 1 and nothing stops.
  OneCell plain(SoftElasticModel::Linear, REST);
  // Raising to 1 has to replace a NaN too; a maximum that passed the NaN on would stop in the
  // clamp.
  plain.c().correction_limits = {-1.f, NAN_F, -1.f, -1.f, -1.f, -1.f};
  plain.c().volumetric_limit = NAN_F;
  plain.evaluate();
  EXPECT_EQ(plain.c().inverted, 0);
}

TEST(SoftElementSolve, a_stretched_linear_cell_pulls_its_particles_back_without_moving_their_centre) {
  const std::array<Vec3, 4> stretched{Vec3{0, 0, 0}, Vec3{1.1f, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
  OneCell cell(SoftElasticModel::Linear, stretched);
  std::array<bool, 6> active{};
  Mat6 k = soft_elastic_constraint::strain_inverse_mass(cell.c().gradients, cell.c().inverse_masses);
  for (int i = 0; i < 6; ++i) at6(k, i, i) *= 1.01f;
  // No entry of the mask is set, and the strain rows still take part, as the non-zero impulse
  // below shows.
  cell.c().block = soft_elastic_constraint::masked_inverse(k, active);
  cell.c().bias_rates = {5, 5, 5, 5, 5, 5};
  cell.evaluate();
  EXPECT_NEAR(cell.c().strains[0], 0.1f, 1e-5f);
  // Positive impulse means tension. The strain is 1.1 - 1 = 0.1 along x, and corner 1 is drawn
  // towards -x.
  EXPECT_GT(cell.c().impulses[0], 0.f);
  EXPECT_LT(cell.bodies.velocities[1].linear.x, 0.f) << "the stretched corner comes back";
  Vec3 momentum;
  for (const SolverVel& v : cell.bodies.velocities) momentum = momentum + v.linear;
  // All inverse masses are 1, so the plain sum of velocities is the momentum.
  EXPECT_NEAR(geometry::norm(momentum), 0.f, 1e-5f);
}

TEST(SoftElementSolve, neo_hookean_impulses_converge_to_the_backward_euler_impulse) {
  // Stretched along x and sheared in xy, with damping.
  const std::array<Vec3, 4> deformed{Vec3{0, 0, 0}, Vec3{1.15f, 0.05f, 0}, Vec3{0.08f, 1, 0}, Vec3{0, 0, 0.95f}};
  OneCell cell(SoftElasticModel::NeoHookean, deformed);
  cell.c().damping = {0.5f, 0.5f, 0.5f, 0.25f, 0.25f, 0.25f};
  // A starting velocity makes the strain rate non-zero from the beginning, so the damping takes
  // part in the result.
  cell.bodies.velocities[1].linear = {0.3f, 0, 0};
  cell.evaluate();
  const SoftElementBatch batch{0, 0, 0, 1};
  // These passes are not first passes: the strains, stress and blocks stay fixed while impulses
  // and velocities settle, which gives the iteration one fixed point to reach.
  for (int i = 0; i < 200; ++i)
    soft_constraint_solve::solve_element(cell.set, batch, 0, cell.bodies, false, false, 0.f, 0.75f);
  // Fixed point: λ = stress + A ε̇(v after the impulse), A the implicit block.
  const SoftElasticConstraint& c = cell.c();
  ASSERT_EQ(c.rotation_matrix, c.rotation.to_mat3());
  // The strain rate in the cell's rotated frame.
  SoftElasticConstraint::Rotated rv = c.rotated_velocities(cell.bodies.velocities, nullptr);
  Vec6 rotated{};
  for (std::size_t k = 0; k < 4; ++k) {
    const Vec3 r = rv.velocities[k], g = c.gradients[k];
    rotated[0] += r.x * g.x;
    rotated[1] += r.y * g.y;
    rotated[2] += r.z * g.z;
    // Shear entries carry the factor 0.5 of the symmetric strain tensor. The order is xx, yy, zz,
    // xy, xz, yz and must match the rows of the implicit block.
    rotated[3] += 0.5f * (r.x * g.y + r.y * g.x);
    rotated[4] += 0.5f * (r.x * g.z + r.z * g.x);
    rotated[5] += 0.5f * (r.y * g.z + r.z * g.y);
  }
  for (int r = 0; r < 6; ++r) {
    double expected = c.stress_impulses[static_cast<std::size_t>(r)];
    for (int k = 0; k < 6; ++k) expected += double(at6(c.implicit_block, r, k)) * rotated[static_cast<std::size_t>(k)];
    // The relative part of the tolerance suits large components; the small absolute part keeps the
    // test meaningful for those near zero.
    EXPECT_NEAR(c.impulses[static_cast<std::size_t>(r)], expected, 1e-5 + 1e-4 * std::fabs(expected)) << r;
  }
  // The stretched axis is under tension.
  EXPECT_GT(c.impulses[0], 0.f);
  // The implicit stiffness is symmetric.
  for (int r = 0; r < 6; ++r)
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(at6(c.implicit_block, r, k), at6(c.implicit_block, k, r), 1e-6f);
}

TEST(SoftElementSolve, a_linear_cell_converges_to_its_coupled_strain_and_volume_rows) {
  const std::array<Vec3, 4> deformed{Vec3{0, 0, 0}, Vec3{1.1f, 0, 0}, Vec3{0.05f, 0.9f, 0}, Vec3{0, 0, 1}};
  OneCell cell(SoftElasticModel::Linear, deformed);
  std::array<bool, 6> active{};
  Mat6 k = soft_elastic_constraint::strain_inverse_mass(cell.c().gradients, cell.c().inverse_masses);
  for (int i = 0; i < 6; ++i) {
    // The compliance has to be read before the next line scales the diagonal; in the other order
    // it would be 0.11 of the original entry. Together the two lines make the block the inverse of
    // inverse mass plus compliance, which is what the rows checked below assume.
    cell.c().compliances[static_cast<std::size_t>(i)] = 0.1f * at6(k, i, i);
    at6(k, i, i) *= 1.1f;
  }
  cell.c().block = soft_elastic_constraint::masked_inverse(k, active);
  cell.c().bias_rates = {5, 5, 5, 5, 5, 5};
  cell.c().volumetric_active = 1;
  cell.c().volumetric_bias_rate = 5.f;
  cell.c().volumetric_compliance = 0.1f;
  cell.evaluate();
  const SoftElementBatch batch{0, 0, 0, 1};
  // The six strain rows and the volume row act on the same velocities, so solving one disturbs the
  // other. One pass does not satisfy both.
  for (int i = 0; i < 100; ++i)
    soft_constraint_solve::solve_element(cell.set, batch, 0, cell.bodies, false, false, 0.f, 0.75f);
  // A copy, not a reference, because the next solve writes to the constraint in place.
  const SoftElasticConstraint before = cell.c();
  soft_constraint_solve::solve_element(cell.set, batch, 0, cell.bodies, false, false, 0.f, 0.75f);
  // Converged: another solve changes nothing, so every row holds:
  // bias × strain + ε̇ − compliance × λ = 0 per component, and the
  // volumetric row likewise.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(cell.c().impulses[i], before.impulses[i], 1e-6f) << i;
  EXPECT_NEAR(cell.c().volumetric_impulse, before.volumetric_impulse, 1e-6f);
  // Passing the volumetric gradients also yields `extra_rate`, the rate of the volume row. It
  // comes from the same rotated velocities as the strain rate.
  const SoftElasticConstraint::Rotated rv = cell.c().rotated_velocities(cell.bodies.velocities, &cell.c().volumetric_gradients);
  float rate_xx = 0.f;
  for (std::size_t q = 0; q < 4; ++q) rate_xx += rv.velocities[q].x * cell.c().gradients[q].x;
  // The 5 is the bias rate set above. The row's bias 5 × strain and its rate must balance the
  // compliance times the impulse.
  EXPECT_NEAR(5.f * cell.c().strains[0] + rate_xx - cell.c().compliances[0] * cell.c().impulses[0], 0.f, 1e-4f);
  const float volume_row = cell.c().volumetric_bias + rv.extra_rate -
                           cell.c().volumetric_compliance_term * cell.c().volumetric_impulse;
  EXPECT_NEAR(volume_row, 0.f, 1e-4f);
  // The volume ratio is 1.1 × 0.9 × 1 = 0.99. The shear of 0.05 does not enter the determinant, so
  // the small loss of volume alone loads this row.
  EXPECT_NE(cell.c().volumetric_impulse, 0.f) << "the cell is smaller than at rest: the volume row pushes";
}

}  // namespace
}  // namespace kelvo::physics
