#pragma once
// Contact constraints with Coulomb friction: up to four manifolds side by
// side (lanes), each with up to four contact points (slots). Every point
// has its own non-penetration row and its own two-direction friction block
// whose impulse stays inside the circle of radius friction × the point's
// normal impulse. Slower than the twist model but right for sliding and
// toppling: friction acts where the contact is, not at a manifold centre.
//
// Empty lanes and unused slots are masked: zero effective mass, identity
// friction block, zero impulses, so they never push a body. A lane's two
// bodies are solver indices; a side that is fixed, asleep or dominated
// away is NO_INDEX and acts as infinitely heavy.

#include <array>
#include <cstdint>

#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/narrow_phase/contact_pair.hpp"
#include "kelvo/physics/solver/contact_twist.hpp"
#include "kelvo/physics/solver/solver_bodies.hpp"

namespace kelvo::physics {

class NarrowPhase;

struct CoulombNormalPart {
  Vec3 gcross1, gcross2, ii_gcross1, ii_gcross2;
  float rhs = 0.f, rhs_wo_bias = 0.f, impulse = 0.f, total_impulse = 0.f, r = 0.f, cfm = 1.f;
};

struct CoulombTangentPart {
  // Index 0: tangent1; index 1: tangent2 = dir1 × tangent1.
  std::array<Vec3, 2> gcross1{}, gcross2{}, ii_gcross1{}, ii_gcross2{};
  std::array<float, 2> rhs{}, rhs_wo_bias{}, impulse{}, total_impulse{};
  float k00 = 1.f, k11 = 1.f, k01x2 = 0.f;
};

struct CoulombLane {
  std::uint32_t body1 = NO_INDEX;
  std::uint32_t body2 = NO_INDEX;
  ContactRef ref;
  Vec3 dir1;
  Vec3 im1, im2;
  float cfm_factor = 1.f;
  float friction = 0.f;
  Vec3 tangent1;
  std::array<CoulombNormalPart, CONTACT_SLOTS> normal{};
  std::array<CoulombTangentPart, CONTACT_SLOTS> tangent{};
  std::array<std::uint8_t, CONTACT_SLOTS> point_index{NO_POINT, NO_POINT, NO_POINT, NO_POINT};
};

struct ContactWithCoulombFriction {
  std::array<CoulombLane, CONTACT_LANES> lanes{};
  std::uint8_t num_contacts = 0;
  // Lanes in use; the empty ones follow them and are never visited.
  std::uint8_t lane_count = CONTACT_LANES;

  void warmstart(SolverBodies& bodies) const;
  void solve(SolverBodies& bodies, bool solve_normal, bool solve_friction);
  // Writes each used slot's impulses into its tracked contact.
  void writeback_impulses(NarrowPhase& narrow_phase) const;
};

struct CoulombBuilderSlot {
  Vec3 tangent_vel;
  float restitution_term = 0.f;
  Vec3 local_p1, local_p2;
  float dist = 0.f;
};

struct ContactWithCoulombFrictionBuilder {
  std::array<std::array<CoulombBuilderSlot, CONTACT_SLOTS>, CONTACT_LANES> slots{};

  float restitution_term(std::size_t lane, std::size_t slot) const { return slots[lane][slot].restitution_term; }
  std::uint8_t num_contacts = 0;

  // Fills this builder and `out` from four lane references; a lane whose
  // reference is empty reads lane 0's manifold and has no bodies.
  void generate(const std::array<ContactRef, CONTACT_LANES>& refs, const NarrowPhase& narrow_phase,
                const SolverBodies& bodies, ContactWithCoulombFriction& out);
  // Once per substep before warm starting; `solved_time` is the time
  // already simulated in this step (moves the anchors of moving surfaces).
  void update(const IntegrationParameters& params, float solved_time, const SolverBodies& bodies,
              ContactWithCoulombFriction& c) const;
  // Before the stabilisation iterations: no drift correction, no softness.
  void update_without_bias(const IntegrationParameters& params, float solved_time, const SolverBodies& bodies,
                           ContactWithCoulombFriction& c) const;
  bool needs_restitution() const;
  void solve_restitution(ContactWithCoulombFriction& c, SolverBodies& bodies) const;
};

}  // namespace kelvo::physics
