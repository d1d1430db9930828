#pragma once
// Colours a soft body's elements so that no two elements of one colour
// share a particle: the solver then handles a colour batch in any order or
// in parallel. Greedy first fit in the fixed order edges, cells, bends,
// with one 128-bit used-colour mask per particle: one pass, two or four
// mask ORs per element. An element with all 128 colours taken around it
// gets UNCOLOURED (128) and sets the overflow flag; the solver handles that
// group serially.

#include <cstdint>
#include <span>

#include "kelvo/physics/soft/soft_body_elements.hpp"

namespace kelvo::physics {

struct SoftBody;

struct ColouringResult {
  // One more than the highest colour given; 0 without elements.
  std::uint32_t colour_count = 0;
  bool overflow = false;
};

// Writes every element's colour. A particle index not below
// `particle_count` stops with "index out of bounds".
ColouringResult color_soft_constraints(std::uint32_t particle_count, std::span<SoftBodyEdge> edges,
                                       std::span<SoftBodyCell> cells, std::span<SoftBodyBend> bends);

// Colours the body and stores the result: colour count, overflow flag,
// colouring done, and one more topology revision.
void colour_soft_body(SoftBody& body);

}  // namespace kelvo::physics
