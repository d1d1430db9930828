#pragma once
// Contact constraints with Coulomb friction: up to four manifolds side by
// side (lanes, stored four to a quantity so that the per-iteration
// kernels work on all four at once), each with up to four contact points
// (slots). Every point has its own non-penetration row and its own
// two-direction friction block whose impulse stays inside the circle of
// radius friction × the point's normal impulse; a sliding point takes the
// impulse on the circle that leaves its slip opposite to it, so sliding
// friction is the full μ·N against the slip. Slower than the twist model
// but right for sliding and toppling: friction acts where the contact is,
// not at a manifold centre.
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

struct ContactWithCoulombFriction {
  std::array<std::uint32_t, CONTACT_LANES> body1{NO_INDEX, NO_INDEX, NO_INDEX, NO_INDEX};
  std::array<std::uint32_t, CONTACT_LANES> body2{NO_INDEX, NO_INDEX, NO_INDEX, NO_INDEX};
  std::array<ContactRef, CONTACT_LANES> refs{};
  Vec3Lanes dir1, im1, im2, tangent1;
  Lanes cfm_factor{1.f, 1.f, 1.f, 1.f};
  Lanes friction{};
  // Each contact point (slot) of the four lanes: its normal row and its
  // own friction block.
  std::array<NormalRowLanes, CONTACT_SLOTS> normal{};
  std::array<FrictionBlockLanes, CONTACT_SLOTS> tangent{};
  // Tracked contact each slot of each lane writes back to ([slot][lane]).
  std::array<std::array<std::uint8_t, CONTACT_LANES>, CONTACT_SLOTS> point_index{};
  std::uint8_t num_contacts = 0;
  // Lanes in use; the lanes after them mirror lane 0 and move no body.
  std::uint8_t lane_count = CONTACT_LANES;

  void warmstart(SolverBodies& bodies) const;
  void solve(SolverBodies& bodies, bool solve_normal, bool solve_friction);
  // Writes each used slot's impulses into its tracked contact.
  void writeback_impulses(NarrowPhase& narrow_phase) const;
};

struct CoulombBuilderSlotLanes {
  Vec3Lanes tangent_vel;
  Lanes restitution_term{};
  Vec3Lanes local_p1, local_p2;
  Lanes dist{};
};

struct ContactWithCoulombFrictionBuilder {
  std::array<CoulombBuilderSlotLanes, CONTACT_SLOTS> slots{};
  std::uint8_t num_contacts = 0;

  float restitution_term(std::size_t lane, std::size_t slot) const { return slots[slot].restitution_term[lane]; }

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
