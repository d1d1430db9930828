/*
 * Finds which body holds a particle after a split, and at which index.
 */
#include "kelvo/physics/soft/soft_split_record.hpp"

#include <algorithm>

namespace kelvo::physics {

std::optional<std::pair<SoftBodyHandle, std::uint32_t>> SoftSplitRecord::locate_particle(std::uint32_t p) const {
  // Without pieces, the particle keeps its index in the original body.
  if (pieces.empty()) return std::pair<SoftBodyHandle, std::uint32_t>{body, p};
  for (const SoftSplitPiece& piece : pieces) {
    // Needs ascending lists: in {2, 5, 9}, particle 5 has new index 1.
    const auto it = std::lower_bound(piece.particles.begin(), piece.particles.end(), p);
    if (it != piece.particles.end() && *it == p)
      return std::pair<SoftBodyHandle, std::uint32_t>{piece.body,
                                                      static_cast<std::uint32_t>(it - piece.particles.begin())};
  }
  return std::nullopt;
}

}  // namespace kelvo::physics
