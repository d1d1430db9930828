#pragma once
// A box-shaped bar of nx × ny × nz cubes, five tetrahedra each (alternating
// so that faces match), as a soft-body description: the tear scene and the
// tearing tests build their bodies from it. Particle (x, y, z) of the grid
// has index x + (nx + 1)·(y + (ny + 1)·z).

#include <cstdint>

#include "kelvo/physics/soft/soft_body_builder.hpp"

namespace kelvo::physics {

SoftBodyBuilder tetrahedral_bar(std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, float cell, Vec3 origin);

}  // namespace kelvo::physics
