// Transposing four solver contacts into twelve four-lane vectors.

#include "kelvo/physics/solver/lane_gather.hpp"

#include <cstring>

namespace kelvo::physics {

void gather_solver_contacts_x4(std::array<geometry::F32x4, SOLVER_CONTACT_WORDS>& out,
                               const std::array<const ManifoldSolverContact*, 4>& lanes,
                               const std::array<std::size_t, 4>& indices) {
  std::array<std::array<float, SOLVER_CONTACT_WORDS>, 4> words;
  // The id words are bit patterns, copied as they are.
  for (std::size_t l = 0; l < 4; ++l)
    std::memcpy(words[l].data(), &lanes[l][indices[l]], sizeof(ManifoldSolverContact));
  for (std::size_t j = 0; j < SOLVER_CONTACT_WORDS; ++j)
    out[j] = geometry::F32x4::from_lanes(words[0][j], words[1][j], words[2][j], words[3][j]);
}

}  // namespace kelvo::physics
