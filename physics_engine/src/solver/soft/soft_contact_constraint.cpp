// The soft contact constraint: refresh, row velocity, impulse application
// and the sequential solve of one contact group.

#include <algorithm>
#include <cmath>

#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {

namespace {

// Solves one group of soft contacts, each with one normal and two friction rows, by changing body
// velocities. refresh measures the current gap from the poses and derives row masses and target
// speeds; the warm start replays stored impulses; the solve then updates the accumulated impulses
// and applies their differences. Velocities are shared by the contacts, so the sequence in
// contact_order affects the result. A side acts through a Jacobian list or directly through its
// point, as its mode selects, and refresh and apply_impulse must make the same choice.
constexpr float TINY = 1e-20f;

Vec3 velocity_of(std::span<const SolverVel> v, std::uint32_t i) { return i < v.size() ? v[i].linear : Vec3{}; }

Vec3 position_of(const SolverBodies& b, std::uint32_t i, Vec3 stored) {
  if (i == SOFT_CONTACT_NONE) return stored;
  return i < b.poses.size() ? b.poses[i].center : Vec3{};
}

Vec3 inertia_times(const std::array<float, 6>& m, Vec3 v) {
  return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[1] * v.x + m[3] * v.y + m[4] * v.z,
          m[2] * v.x + m[4] * v.y + m[5] * v.z};
}

// Σ w² m⁻¹ of a weighted point.
float point_inverse_mass(const std::array<float, 4>& w, const std::array<float, 4>& im) {
  // The weight counts twice, once when the impulse is shared out and once when velocities are
  // averaged: four weights of 0.25 on inverse masses of 1 give 4 * 0.0625 = 0.25.
  float s = 0.f;
  for (int k = 0; k < 4; ++k) s += w[k] * w[k] * im[k];
  return s;
}

// A point whose share of its particles' mobility is tiny next to its most
// mobile particle barely moves; solving it would push that particle hard.
void condition(const std::array<float, 4>& w, std::array<float, 4>& im) {
  float m = 0.f;
  for (const float x : im) m = std::max(m, x);
  // A weight of 0.1 on the one movable particle, inverse mass 1, gives 0.01 < 0.04, so all four
  // are cleared. The array belongs to the constraint, so the point stays immovable in later
  // refreshes.
  if (m > 0.f && point_inverse_mass(w, im) < 0.04f * m) im = {};
}

void apply_list(std::span<SolverVel> velocities, std::span<const Vec3> jacobians, const SoftJacobianList& l, int row,
                float delta) {
  // Rows lie one after another with count entries each: offset 10, count 4 and row 2 start at 18
  // and need 22 Jacobians.
  const std::uint64_t start = static_cast<std::uint64_t>(l.offset) + static_cast<std::uint64_t>(row) * l.count;
  if (start + l.count > jacobians.size()) soft_detail::index_out_of_bounds(start + l.count, jacobians.size());
  for (std::uint32_t k = 0; k < l.count; ++k) {
    const std::uint32_t b = l.first + k;
    // The entry is scaled by the impulse alone, so it must already contain the inverse mass.
    if (b < velocities.size()) velocities[b].linear = velocities[b].linear + jacobians[start + k] * delta;
  }
}

}  // namespace

// Speed of the soft point relative to the other side along d, negative when they approach along
// the normal. arm is d crossed with the lever arm, hence the angular term is added while the
// linear one is subtracted.
float soft_contact_chunks::relative_velocity(const SoftContactConstraint& c, std::span<const SolverVel> velocities,
                                             Vec3 d, Vec3 arm) {
  Vec3 soft;
  for (int j = 0; j < 4; ++j)
    if (c.soft_bodies[j] != SOFT_CONTACT_NONE) soft = soft + velocity_of(velocities, c.soft_bodies[j]) * c.soft_weights[j];
  float v = dot(d, soft);
  if (c.other_kind == 1) {
    Vec3 other;
    for (int i = 0; i < 4; ++i)
      if (c.other_bodies[i] != SOFT_CONTACT_NONE)
        other = other + velocity_of(velocities, c.other_bodies[i]) * c.other_weights[i];
    v -= dot(d, other);
  } else if (c.other_body != SOFT_CONTACT_NONE && c.other_body < velocities.size()) {
    const SolverVel& o = velocities[c.other_body];
    v += dot(arm, o.angular) - dot(d, o.linear);
  }
  return v;
}

void soft_contact_chunks::apply_impulse(const SoftContactConstraint& c, std::span<SolverVel> velocities,
                                        std::span<const Vec3> jacobians, int row, Vec3 d, Vec3 inverse_arm,
                                        float delta) {
  if (c.soft_mode != 2) apply_list(velocities, jacobians, c.soft_list, row, delta);
  if (c.other_mode != 2) apply_list(velocities, jacobians, c.other_list, row, delta);
  if (c.soft_mode == 2) {
    for (int j = 0; j < 4; ++j) {
      const std::uint32_t b = c.soft_bodies[j];
      if (b != SOFT_CONTACT_NONE && b < velocities.size())
        velocities[b].linear = velocities[b].linear + d * (delta * c.soft_weights[j] * c.soft_inv_masses[j]);
    }
  }
  // refresh builds the row masses under this same condition; if the two differed, the mass would
  // not describe the bodies that the impulse moves.
  if (c.other_mode == 2 && (c.soft_mode == 0 || c.soft_mode == 2)) {
    if (c.other_kind == 1) {
      for (int i = 0; i < 4; ++i) {
        const std::uint32_t b = c.other_bodies[i];
        if (b != SOFT_CONTACT_NONE && b < velocities.size())
          velocities[b].linear = velocities[b].linear - d * (delta * c.other_weights[i] * c.other_inv_masses[i]);
      }
    } else if (c.other_body != SOFT_CONTACT_NONE && c.other_body < velocities.size()) {
      SolverVel& o = velocities[c.other_body];
      o.linear = o.linear - component_mul(c.rigid_inv_mass, d) * delta;
      o.angular = o.angular + inverse_arm * delta;
    }
  }
}

// Outside relaxation this also adds the impulses to the totals and scales them, so an extra call
// would count and shrink them again.
void soft_contact_chunks::refresh(SoftContactConstraint& c, const SolverBodies& bodies,
                                  const IntegrationParameters& parameters, bool relaxation) {
  Vec3 b;
  for (int j = 0; j < 4; ++j) b = b + position_of(bodies, c.soft_bodies[j], c.soft_positions[j]) * c.soft_weights[j];
  Vec3 a = c.other_reference;
  const bool rigid = c.other_kind == 0 && c.other_body != SOFT_CONTACT_NONE;
  if (c.other_kind == 1) {
    a = Vec3{};
    for (int i = 0; i < 4; ++i)
      a = a + position_of(bodies, c.other_bodies[i], c.other_positions[i]) * c.other_weights[i];
  } else if (rigid) {
    if (c.other_body < bodies.poses.size()) {
      const SolverPose& p = bodies.poses[c.other_body];
      a = p.center + p.rotation.rotate(c.local_point);
      c.rigid_inv_mass = p.inv_mass;
      const geometry::SymMat3& m = p.inv_inertia;
      c.rigid_inv_inertia = {m.m11, m.m12, m.m13, m.m22, m.m23, m.m33};
    } else {
      a = c.local_point;
      c.rigid_inv_mass = {};
      c.rigid_inv_inertia = {};
    }
  }
  // Relative movement since the references were taken: with an initial distance of 0.01, a soft
  // point moved 0.03 against the normal and a still other side, d becomes -0.02.
  const Vec3 delta = (b - c.soft_reference) - (a - c.other_reference);
  const float d = c.initial_distance + dot(c.normal, delta);

  // Conditioning must precede the row masses, which read the inverse masses it may clear.
  if (c.soft_mode == 2) condition(c.soft_weights, c.soft_inv_masses);
  const bool other_point = c.other_mode == 2 && (c.soft_mode == 0 || c.soft_mode == 2);
  if (c.other_kind == 1 && other_point) condition(c.other_weights, c.other_inv_masses);

  c.normal_arm = cross(c.normal, c.lever_arm);
  c.tangent1_arm = cross(c.tangent1, c.lever_arm);
  c.tangent2_arm = cross(c.tangent2, c.lever_arm);
  c.normal_arm_inv = inertia_times(c.rigid_inv_inertia, c.normal_arm);
  c.tangent1_arm_inv = inertia_times(c.rigid_inv_inertia, c.tangent1_arm);
  c.tangent2_arm_inv = inertia_times(c.rigid_inv_inertia, c.tangent2_arm);
  const float soft_point = c.soft_mode == 2 ? point_inverse_mass(c.soft_weights, c.soft_inv_masses) : 0.f;
  const float other_weighted =
      c.other_kind == 1 && other_point ? point_inverse_mass(c.other_weights, c.other_inv_masses) : 0.f;
  const auto mass = [&](int row, Vec3 dir, Vec3 arm, Vec3 arm_inv) {
    float k = soft_point + other_weighted;
    if (c.soft_mode != 2) k += c.soft_list_inv_mass[static_cast<std::size_t>(row)];
    if (c.other_mode != 2) k += c.other_list_inv_mass[static_cast<std::size_t>(row)];
    if (rigid && other_point) k += dot(component_mul(c.rigid_inv_mass, dir), dir) + dot(arm, arm_inv);
    // A row in which nothing can move gets mass zero, so velocity error adds no impulse and there
    // is no division by zero.
    return std::fabs(k) <= TINY ? 0.f : 1.f / k;
  };
  c.normal_mass = mass(0, c.normal, c.normal_arm, c.normal_arm_inv);
  c.tangent1_mass = mass(1, c.tangent1, c.tangent1_arm, c.tangent1_arm_inv);
  c.tangent2_mass = mass(2, c.tangent2, c.tangent2_arm, c.tangent2_arm_inv);

  const float inv_dt = parameters.dt == 0.f ? 0.f : 1.f / parameters.dt;
  if (relaxation) {
    // Relaxation drops the penetration push but still lets an open gap close: d = 0.02 at dt =
    // 0.01 permits an approach speed of 2 before the row reacts.
    c.normal_rhs = std::max(d, 0.f) * inv_dt;
    c.normal_factor = 1.f;
    c.tangent1_rhs = 0.f;
    c.tangent2_rhs = 0.f;
    return;
  }
  const float global = parameters.normalized_max_corrective_velocity == SOFT_F32_MAX
                           ? SOFT_F32_MAX
                           : parameters.length_unit * parameters.normalized_max_corrective_velocity;
  // NaN marks a contact without a cap of its own; otherwise the smaller cap holds.
  const float limit = std::isnan(c.max_correction) ? global : std::min(global, c.max_correction);
  // The bias acts on penetration alone: d = -0.02 at a rate of 50 gives -1, so the row seeks a
  // separating speed of 1 unless the limit is lower.
  const float bias = soft_constraint_solve::checked_clamp(c.bias_rate * d, -limit, 0.f);
  c.normal_rhs = std::max(d, 0.f) * inv_dt + bias;
  c.normal_factor = d > 0.f ? 1.f : c.softness_factor;
  const float wc = parameters.warmstart_coefficient;
  // The total must take the impulse before the warm-start coefficient scales it.
  c.normal_impulse_total += c.normal_impulse;
  c.normal_impulse *= wc;
  c.tangent_impulse_total[0] += c.tangent1_impulse;
  c.tangent_impulse_total[1] += c.tangent2_impulse;
  // Sideways drift is to be undone within one step, as far as friction allows: 0.002 at dt = 0.01
  // asks for a speed of -0.2.
  c.tangent1_rhs = dot(c.tangent1, delta) * inv_dt;
  c.tangent2_rhs = dot(c.tangent2, delta) * inv_dt;
  c.tangent1_impulse *= wc;
  c.tangent2_impulse *= wc;
}

namespace {

SoftContactGroup checked_group(const SoftConstraintsSet& set, std::uint64_t group) {
  const SoftContactGroup g = soft_detail::at(set.contact_groups, group);
  if (g.start > g.end || g.end > set.contact_order.size())
    soft_detail::index_out_of_bounds(g.end, set.contact_order.size());
  return g;
}

// Applies the stored impulses in full, so that velocities match the accumulated values from which
// the solve takes its differences. The arms and scaled impulses must come from refresh first.
void warm_start(const SoftContactConstraint& c, std::span<SolverVel> vel, std::span<const Vec3> jac) {
  soft_contact_chunks::apply_impulse(c, vel, jac, 0, c.normal, c.normal_arm_inv, c.normal_impulse);
  soft_contact_chunks::apply_impulse(c, vel, jac, 1, c.tangent1, c.tangent1_arm_inv, c.tangent1_impulse);
  soft_contact_chunks::apply_impulse(c, vel, jac, 2, c.tangent2, c.tangent2_arm_inv, c.tangent2_impulse);
}

}  // namespace

void soft_contact_chunks::warm_start_contact_group(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies,
                                                   const IntegrationParameters& parameters) {
  const SoftContactGroup g = checked_group(set, group);
  for (std::uint64_t k = g.start; k < g.end; ++k) {
    SoftContactConstraint& c = soft_detail::at(set.contact_constraints, set.contact_order[k]);
    refresh(c, bodies, parameters, false);
    warm_start(c, bodies.velocities, set.jacobians);
  }
}

void soft_contact_chunks::solve_contact_group(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies,
                                              const IntegrationParameters& parameters, bool relaxation,
                                              bool first_iteration, bool warmstart) {
  const SoftContactGroup g = checked_group(set, group);
  const std::span<SolverVel> vel(bodies.velocities);
  const std::span<const Vec3> jac(set.jacobians);
  for (std::uint64_t k = g.start; k < g.end; ++k) {
    SoftContactConstraint& c = soft_detail::at(set.contact_constraints, set.contact_order[k]);
    // The skip comes before refresh, so such a row keeps its earlier targets and its impulse stays
    // in the velocities.
    if (relaxation && c.edge_contact == 1 && c.initial_distance > 0.f) continue;
    if (first_iteration) refresh(c, bodies, parameters, relaxation);
    if (warmstart) warm_start(c, vel, jac);
    const float vn = relative_velocity(c, vel, c.normal, c.normal_arm);
    // The accumulated impulse is clamped, not the change, so a later iteration can take back an
    // earlier push. With impulse 2, vn = -1, rhs 0, mass 0.5 and factor 1, ln is 2.5 and 0.5 is
    // applied.
    const float ln = std::max(0.f, (c.normal_impulse - (vn + c.normal_rhs) * c.normal_mass) * c.normal_factor);
    apply_impulse(c, vel, jac, 0, c.normal, c.normal_arm_inv, ln - c.normal_impulse);
    c.normal_impulse = ln;

    // Both tangent speeds are read before either friction impulse is applied, since the pair is
    // limited together.
    const float s1 = relative_velocity(c, vel, c.tangent1, c.tangent1_arm);
    const float s2 = relative_velocity(c, vel, c.tangent2, c.tangent2_arm);
    float l1 = c.tangent1_impulse - (s1 + c.tangent1_rhs) * c.tangent1_mass;
    float l2 = c.tangent2_impulse - (s2 + c.tangent2_rhs) * c.tangent2_mass;
    // The limit uses the new normal impulse. For a cone of 1, impulses 3 and 4 have length 5 and
    // shrink to 0.6 and 0.8, keeping their direction.
    const float cone = c.friction * ln;
    const float len = std::sqrt(l1 * l1 + l2 * l2);
    if (len > cone) {
      const float s = len == 0.f ? 0.f : cone / len;
      l1 *= s;
      l2 *= s;
    }
    const float d1 = l1 - c.tangent1_impulse;
    const float d2 = l2 - c.tangent2_impulse;
    c.tangent1_impulse = l1;
    c.tangent2_impulse = l2;
    apply_impulse(c, vel, jac, 1, c.tangent1, c.tangent1_arm_inv, d1);
    apply_impulse(c, vel, jac, 2, c.tangent2, c.tangent2_arm_inv, d2);
  }
}

}  // namespace kelvo::physics
