#pragma once
// Records the island solve hands its stages: body groups with their own
// substep counts, contact buckets and colour ranges. Contacts are named by
// `ContactRef` (edge, manifold ordinal) into the narrow phase's 130
// lists: 0..127 coloured (no two contacts of one list share a dynamic
// body), 128 uncoloured, 129 multibody contacts.

#include <cstdint>
#include <span>

#include "kelvo/physics/narrow_phase/contact_pair.hpp"

namespace kelvo::physics {

inline constexpr std::uint32_t UNCOLOURED_BUCKET = 128;
inline constexpr std::uint32_t MULTIBODY_BUCKET = 129;

struct IndexRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t size() const { return end - start; }
  friend constexpr bool operator==(const IndexRange&, const IndexRange&) = default;
};

struct SolverGroup {
  IndexRange bodies;
  // Soft-body solver bodies of the group; empty until soft constraints
  // join the solver.
  IndexRange extra_bodies;
  IndexRange contact_groups;
  IndexRange colors;
  // Tail of `contact_groups` without a colour, done by worker 0 alone.
  IndexRange uncolored;
  IndexRange joint_colors;
  IndexRange simd_joints;
  IndexRange single_joints;
  IndexRange single_joints_rows;
  std::uint64_t substeps = 0;
  std::uint64_t pgs_iterations = 0;
  float substep_dt = 0.f;
};

// A run of contacts solved as ⌈count / 4⌉ four-lane groups from
// `first_group` on; missing lanes of the last group are empty.
struct ContactBucket {
  std::span<const ContactRef> refs;
  std::uint32_t first_group = 0;
  std::uint32_t count = 0;
};

struct ColorRange {
  std::uint8_t color = 0;
  std::uint64_t first_group = 0;
  std::uint64_t end_group = 0;
};

}  // namespace kelvo::physics

namespace kelvo::physics {

class NarrowPhase;

// `start` plus the solver contacts of every manifold named in `lists` (a
// group's leading list, its per-bucket lists, its trailing list and its
// final list, in any order: all are counted). A reference that no longer
// resolves stops the program ("stale ContactRef edge index" / "stale
// ContactRef manifold ordinal").
std::size_t count_solver_contacts(std::size_t start, const NarrowPhase& narrow_phase,
                                  std::span<const std::span<const ContactRef>> lists);

}  // namespace kelvo::physics
