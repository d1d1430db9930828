#pragma once
// How one soft body was split into pieces: lets the physics bridge follow
// a particle (numbered before the split) to the body and index it has now.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

struct SoftSplitPiece {
  // Particle indices (before the split) the piece received, ascending.
  std::vector<std::uint32_t> particles;
  SoftBodyHandle body;
};

struct SoftSplitRecord {
  SoftBodyHandle body;
  std::vector<SoftSplitPiece> pieces;

  // No pieces: (body, p). Otherwise the first piece holding p, with p's
  // position in that piece's list; none when the split removed p. One
  // bisection per piece.
  std::optional<std::pair<SoftBodyHandle, std::uint32_t>> locate_particle(std::uint32_t p) const;
};

}  // namespace kelvo::physics
