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

// One quantity of the four lanes side by side, so that the per-substep
// kernels work on all four at once.
using Lanes = std::array<float, CONTACT_LANES>;

struct Vec3Lanes {
  Lanes x{}, y{}, z{};
  Vec3 get(std::size_t lane) const { return {x[lane], y[lane], z[lane]}; }
  void set(std::size_t lane, Vec3 v) {
    x[lane] = v.x;
    y[lane] = v.y;
    z[lane] = v.z;
  }
};

struct SymMat3Lanes {
  Lanes m11{}, m12{}, m13{}, m22{}, m23{}, m33{};
  void set(std::size_t lane, const geometry::SymMat3& m) {
    m11[lane] = m.m11;
    m12[lane] = m.m12;
    m13[lane] = m.m13;
    m22[lane] = m.m22;
    m23[lane] = m.m23;
    m33[lane] = m.m33;
  }
};

// The angular parts of a row along a direction at lever arms r1 and r2
// from the bodies' centres of mass: r1 × dir and dir × r2, and each of
// them times its body's inverse inertia.
struct RowArms {
  Vec3 gcross1, gcross2, ii_gcross1, ii_gcross2;
};

// What generation computes for one lane's normal row of a contact point.
struct NormalRow {
  RowArms arms;
  float impulse = 0.f, r = 0.f;
};

// One contact point's normal row of the four lanes (both friction models).
struct NormalRowLanes {
  Vec3Lanes gcross1, gcross2, ii_gcross1, ii_gcross2;
  Lanes rhs{}, rhs_wo_bias{}, impulse{}, total_impulse{}, r{};
  Lanes cfm{1.f, 1.f, 1.f, 1.f};

  // Stores lane `lane` from `row`; the right-hand sides wait for the
  // first update, and the step's total starts at −impulse because that
  // update adds the impulse back.
  void set(std::size_t lane, const NormalRow& row) {
    gcross1.set(lane, row.arms.gcross1);
    gcross2.set(lane, row.arms.gcross2);
    ii_gcross1.set(lane, row.arms.ii_gcross1);
    ii_gcross2.set(lane, row.arms.ii_gcross2);
    rhs[lane] = 0.f;
    rhs_wo_bias[lane] = 0.f;
    impulse[lane] = row.impulse;
    total_impulse[lane] = -row.impulse;
    r[lane] = row.r;
    cfm[lane] = 1.f;
  }
};

// What generation computes for one lane's 2-D friction block: index 0
// along tangent1, index 1 along tangent2 = dir1 × tangent1. The default
// is the identity block with no rows, which never pushes.
struct FrictionBlock {
  std::array<RowArms, 2> rows{};
  std::array<float, 2> rhs_wo_bias{}, impulse{};
  // The block's inverse-mass matrix [[k00, k01], [k01, k11]], k01 doubled.
  float k00 = 1.f, k11 = 1.f, k01x2 = 0.f;
};

// A 2-D friction block of the four lanes: the Coulomb model keeps one per
// contact point, the twist model one per manifold at its centre.
struct FrictionBlockLanes {
  std::array<Vec3Lanes, 2> gcross1{}, gcross2{}, ii_gcross1{}, ii_gcross2{};
  std::array<Lanes, 2> rhs{}, rhs_wo_bias{}, impulse{}, total_impulse{};
  Lanes k00{1.f, 1.f, 1.f, 1.f}, k11{1.f, 1.f, 1.f, 1.f}, k01x2{};

  // Stores lane `lane` from `block`, its right-hand sides without bias
  // and its total starting at −impulse, as a normal row's.
  void set(std::size_t lane, const FrictionBlock& block) {
    for (std::size_t d = 0; d < 2; ++d) {
      gcross1[d].set(lane, block.rows[d].gcross1);
      gcross2[d].set(lane, block.rows[d].gcross2);
      ii_gcross1[d].set(lane, block.rows[d].ii_gcross1);
      ii_gcross2[d].set(lane, block.rows[d].ii_gcross2);
      rhs[d][lane] = block.rhs_wo_bias[d];
      rhs_wo_bias[d][lane] = block.rhs_wo_bias[d];
      impulse[d][lane] = block.impulse[d];
      total_impulse[d][lane] = -block.impulse[d];
    }
    k00[lane] = block.k00;
    k11[lane] = block.k11;
    k01x2[lane] = block.k01x2;
  }
  // Lane `lane`'s last impulses along both directions.
  std::array<float, 2> lane_impulse(std::size_t lane) const { return {impulse[0][lane], impulse[1][lane]}; }
};

struct ContactWithTwistFriction {
  std::array<std::uint32_t, CONTACT_LANES> body1{NO_INDEX, NO_INDEX, NO_INDEX, NO_INDEX};
  std::array<std::uint32_t, CONTACT_LANES> body2{NO_INDEX, NO_INDEX, NO_INDEX, NO_INDEX};
  std::array<ContactRef, CONTACT_LANES> refs{};
  Vec3Lanes dir1, im1, im2, tangent1;
  SymMat3Lanes ii1, ii2;
  Lanes cfm_factor{1.f, 1.f, 1.f, 1.f};
  Lanes friction{};
  std::array<NormalRowLanes, CONTACT_SLOTS> slots{};
  // The friction block at the manifold's centre, offset rc1 and rc2 from
  // the bodies' centres of mass.
  FrictionBlockLanes tangent{};
  Vec3Lanes rc1, rc2;
  Lanes twist_rhs{}, twist_impulse{}, twist_total_impulse{}, twist_r{};
  std::array<Lanes, CONTACT_SLOTS> twist_weights{};
  // Tracked contact each slot of each lane writes back to ([slot][lane]).
  std::array<std::array<std::uint8_t, CONTACT_LANES>, CONTACT_SLOTS> point_index{};
  std::uint8_t num_contacts = 0;
  // Lanes in use; the empty ones follow them, hold zeros and move no body.
  std::uint8_t lane_count = CONTACT_LANES;

  void warmstart(SolverBodies& bodies) const;
  void solve(SolverBodies& bodies, bool solve_normal, bool solve_friction);
  // Writes each used slot's impulses into its tracked contact.
  void writeback_impulses(NarrowPhase& narrow_phase) const;
};

struct TwistBuilderSlotLanes {
  Lanes restitution_term{};
  Vec3Lanes local_p1, local_p2;
  Lanes dist{};
};

struct ContactWithTwistFrictionBuilder {
  std::array<TwistBuilderSlotLanes, CONTACT_SLOTS> slots{};
  Vec3Lanes anchor1, anchor2;

  float restitution_term(std::size_t lane, std::size_t slot) const { return slots[slot].restitution_term[lane]; }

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
