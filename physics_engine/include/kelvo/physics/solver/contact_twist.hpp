#pragma once
// Contact constraints with twist friction: up to four manifolds side by
// side (lanes), each with up to four normal rows (slots), one 2-D friction
// block acting at the manifold's centre and one twist row about the
// normal. Lanes and slots without content are masked by zero weights and
// zero effective masses rather than skipped.
//
// A lane's two bodies are solver indices; a side that is fixed, asleep or
// dominant is NO_INDEX and acts as infinitely heavy. A call touches only
// its own record and its lanes' bodies.

#include <array>
#include <cstdint>

#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/narrow_phase/contact_pair.hpp"
#include "kelvo/physics/narrow_phase/pair_manifold.hpp"
#include "kelvo/physics/solver/solver_bodies.hpp"

namespace kelvo::physics {

class NarrowPhase;

inline constexpr std::size_t CONTACT_LANES = 4;
inline constexpr std::size_t CONTACT_SLOTS = 4;
inline constexpr std::uint8_t NO_POINT = 255;

struct TwistSlot {
  Vec3 gcross1, gcross2, ii_gcross1, ii_gcross2;
  float rhs = 0.f, rhs_wo_bias = 0.f, impulse = 0.f, total_impulse = 0.f, r = 0.f, cfm = 1.f;
};

struct TwistLane {
  std::uint32_t body1 = NO_INDEX;
  std::uint32_t body2 = NO_INDEX;
  ContactRef ref;
  Vec3 dir1;
  Vec3 im1, im2;
  geometry::SymMat3 ii1 = geometry::SymMat3::zeros();
  geometry::SymMat3 ii2 = geometry::SymMat3::zeros();
  float cfm_factor = 1.f;
  float friction = 0.f;
  Vec3 tangent1;
  std::uint8_t count = 0;
  std::array<TwistSlot, CONTACT_SLOTS> slots{};
  // Friction block at the centre, per direction (tangent1, n × tangent1).
  std::array<Vec3, 2> t_gcross1{}, t_gcross2{}, t_ii_gcross1{}, t_ii_gcross2{};
  std::array<float, 2> tangent_rhs{}, tangent_rhs_wo_bias{}, tangent_impulse{}, tangent_total_impulse{};
  Vec3 rc1, rc2;
  float k00 = 0.f, k11 = 0.f, k01x2 = 0.f;
  float twist_rhs = 0.f, twist_impulse = 0.f, twist_total_impulse = 0.f, twist_r = 0.f;
  std::array<float, CONTACT_SLOTS> twist_weights{};
  std::array<std::uint8_t, CONTACT_SLOTS> point_index{NO_POINT, NO_POINT, NO_POINT, NO_POINT};
};

struct ContactWithTwistFriction {
  std::array<TwistLane, CONTACT_LANES> lanes{};
  std::uint8_t num_contacts = 0;
  // Lanes in use; the empty ones follow them and are never visited.
  std::uint8_t lane_count = CONTACT_LANES;

  void warmstart(SolverBodies& bodies) const;
  void solve(SolverBodies& bodies, bool solve_normal, bool solve_friction);
  // Writes each used slot's impulses into its tracked contact.
  void writeback_impulses(NarrowPhase& narrow_phase) const;
};

struct TwistBuilderSlot {
  float restitution_term = 0.f;
  Vec3 local_p1, local_p2;
  float dist = 0.f;
};

struct ContactWithTwistFrictionBuilder {
  std::array<std::array<TwistBuilderSlot, CONTACT_SLOTS>, CONTACT_LANES> slots{};
  std::array<Vec3, CONTACT_LANES> anchor1{}, anchor2{};

  // Fills this builder and `out` from four lane references; a lane whose
  // reference is empty reads lane 0's manifold and has no bodies.
  void generate(const std::array<ContactRef, CONTACT_LANES>& refs, const NarrowPhase& narrow_phase,
                const SolverBodies& bodies, ContactWithTwistFriction& out);
  // Once per substep before solving: biases, softness and warm-start scaling.
  void update(const IntegrationParameters& params, const SolverBodies& bodies, ContactWithTwistFriction& c) const;
  // Before the stabilisation iterations: no drift correction, no softness.
  void update_without_bias(const IntegrationParameters& params, const SolverBodies& bodies,
                           ContactWithTwistFriction& c) const;
  bool needs_restitution() const;
  void solve_restitution(ContactWithTwistFriction& c, SolverBodies& bodies) const;
};

// Softness of a contact row for a substep of length dt: the drift
// correction rate per second and the impulse scaling factor.
struct ContactSoftness {
  float erp_inv_dt = 0.f;
  float cfm_factor = 1.f;
};
ContactSoftness contact_softness(const SpringCoefficients& spring, float dt);

// The first friction direction of a contact normal.
Vec3 friction_tangent(Vec3 n);

}  // namespace kelvo::physics
