#pragma once
// A contact manifold of a collider pair as the solver sees it: the tracked
// geometry kept by the collision-geometry library (points survive from step
// to step with their 16-float data block) plus the solver data rebuilt at
// every full update of the pair: bodies, combined material, dominance and
// at most four solver contacts.
//
// Data block words of a tracked point: 4 = total normal impulse of the
// last step, 5 = last normal impulse (warm start), 10..12 = `r1` and
// 13..15 = `r2`, the point's offsets from the bodies' centres of mass.

#include <cstdint>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "kelvo/geometry/query/contact_manifold.hpp"
#include "kelvo/physics/data/handle.hpp"
#include "kelvo/physics/dynamics/rigid_body.hpp"

namespace kelvo::physics {

inline constexpr std::uint32_t NO_SOLVER_REF = 0xffffffffu;
// Bit 0 of a manifold's solver flags: the solver applies impulses.
inline constexpr std::uint32_t SOLVER_FLAG_COMPUTE_IMPULSES = 1u;
// Bit 31 of a solver contact's id: its point is new (no impulse yet).
inline constexpr std::uint32_t CONTACT_ID_NEW_POINT = 0x80000000u;

namespace point_data {
inline constexpr std::size_t TOTAL_IMPULSE = 4;
inline constexpr std::size_t IMPULSE = 5;
inline constexpr std::size_t R1 = 10;
inline constexpr std::size_t R2 = 13;
// The words a contact update reads or writes are held in the point record
// itself (see geometry::TrackedPoints).
static_assert(geometry::is_update_word(TOTAL_IMPULSE) && geometry::is_update_word(R1) &&
              geometry::is_update_word(R1 + 2) && geometry::is_update_word(R2) && geometry::is_update_word(R2 + 2));
static_assert(geometry::update_word_slot(R2) == geometry::update_word_slot(R1) + 3);
}  // namespace point_data

using ManifoldPoint = geometry::TrackedContact;

struct ManifoldSolverContact {
  // World points while the hooks run; afterwards relative to each body's
  // centre of mass in the body's axes (world for a side that does not
  // take part).
  Point3 point1;
  Point3 point2;
  // The point's distance minus both contact skins.
  float dist = 0.f;
  Vec3 tangent_velocity;
  // Index of the source point in `points` (bits 0..30); bit 31: new point.
  std::uint32_t contact_id = 0;
  std::uint32_t reserved = 0;
};

// Asks a solver contact list for a contact it does not write: the caller
// writes every word of it before anything reads it.
struct UnwrittenContact {};
inline constexpr UnwrittenContact UNWRITTEN_CONTACT{};

// The allocator of the solver contact lists. A list starts on a cache
// line, so that four contacts (192 bytes) fill three lines, where from a
// 16-byte boundary they mostly spread over four and the pass asked ahead
// for three. A contact made from UNWRITTEN_CONTACT is left as the storage
// holds it, every other one is made as std::allocator makes it (a contact
// made without a value is all zeros): the preparation writes each contact
// whole, three rows, and zeroing it first doubled the stores.
template <class T>
struct SolverContactAllocator {
  using value_type = T;
  static constexpr std::align_val_t LINE{64};
  SolverContactAllocator() = default;
  template <class U>
  SolverContactAllocator(const SolverContactAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), LINE)); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, LINE); }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  void construct(U*, const UnwrittenContact&) noexcept {}
  template <class U>
  bool operator==(const SolverContactAllocator<U>&) const noexcept {
    return true;
  }
};
using SolverContactList = std::vector<ManifoldSolverContact, SolverContactAllocator<ManifoldSolverContact>>;

struct PairManifold : geometry::ContactManifold {
  std::optional<RigidBodyHandle> body1;
  std::optional<RigidBodyHandle> body2;
  std::uint32_t solver_flags = 0;
  // Place in the solver contact graph: list code << 22 | position.
  std::uint32_t solver_ref = NO_SOLVER_REF;
  // Solver indices of the two bodies (their island positions) and the
  // colour code the manifold was entered with.
  std::uint32_t solver_body1 = NO_INDEX;
  std::uint32_t solver_body2 = NO_INDEX;
  std::uint8_t colour_code = 0;
  // World normal, from collider 1 towards collider 2.
  Vec3 normal;
  std::uint32_t user_data = 0;
  float friction = 0.f;
  float restitution = 0.f;
  std::int16_t relative_dominance = 0;
  SolverContactList solver_contacts;

  bool registered() const { return solver_ref != NO_SOLVER_REF; }
  // Active for the solver: impulses on and at least one solver contact.
  bool is_active() const {
    return (solver_flags & SOLVER_FLAG_COMPUTE_IMPULSES) != 0 && !solver_contacts.empty();
  }
  // Back to the solver state of a new manifold; storage kept.
  void reset_solver_data() {
    body1.reset();
    body2.reset();
    solver_flags = 0;
    solver_ref = NO_SOLVER_REF;
    solver_body1 = solver_body2 = NO_INDEX;
    colour_code = 0;
    normal = {};
    user_data = 0;
    friction = restitution = 0.f;
    relative_dominance = 0;
    solver_contacts.clear();
  }
};

// What a full pair update writes on every manifold before its contacts.
struct ManifoldSolverData {
  std::optional<RigidBodyHandle> body1;
  std::optional<RigidBodyHandle> body2;
  std::uint32_t solver_flags = 0;
  float friction = 0.f;
  float restitution = 0.f;
  std::int16_t relative_dominance = 0;
};

// Clears the solver contacts, writes `data` and the world normal; returns
// the pose of the manifold's first sub-shape in the world.
Isometry write_solver_data(PairManifold& m, const ManifoldSolverData& data, const Isometry& collider1_pose);

inline float point_total_impulse(const ManifoldPoint& p) {
  return p.update_words[geometry::update_word_slot(point_data::TOTAL_IMPULSE)];
}
// The three words of r1 (r2), in order.
inline float* point_r1_words(ManifoldPoint& p) { return &p.update_words[geometry::update_word_slot(point_data::R1)]; }
inline float* point_r2_words(ManifoldPoint& p) { return &p.update_words[geometry::update_word_slot(point_data::R2)]; }
inline Vec3 point_r1(const ManifoldPoint& p) {
  const float* r = &p.update_words[geometry::update_word_slot(point_data::R1)];
  return {r[0], r[1], r[2]};
}
inline Vec3 point_r2(const ManifoldPoint& p) {
  const float* r = &p.update_words[geometry::update_word_slot(point_data::R2)];
  return {r[0], r[1], r[2]};
}

}  // namespace kelvo::physics
