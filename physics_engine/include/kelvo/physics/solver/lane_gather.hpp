#pragma once
// Gathers one solver contact from each of four lanes and transposes it
// into lane-interleaved form: vector j holds word j of the contact of
// lane 0, 1, 2 and 3. Four-lane kernels read every field of four contacts
// with one load this way. No bounds check: the caller passes valid
// indices (a lane with fewer contacts repeats its last one).

#include <array>
#include <cstddef>

#include "kelvo/geometry/math/f32x4.hpp"
#include "kelvo/physics/narrow_phase/pair_manifold.hpp"

namespace kelvo::physics {

inline constexpr std::size_t SOLVER_CONTACT_WORDS = 12;
static_assert(sizeof(ManifoldSolverContact) == SOLVER_CONTACT_WORDS * sizeof(float));

void gather_solver_contacts_x4(std::array<geometry::F32x4, SOLVER_CONTACT_WORDS>& out,
                               const std::array<const ManifoldSolverContact*, 4>& lanes,
                               const std::array<std::size_t, 4>& indices);

}  // namespace kelvo::physics
