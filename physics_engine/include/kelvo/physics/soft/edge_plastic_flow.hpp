#pragma once
// Plastic flow of one edge: an edge held beyond its yield strain creeps
// its rest length towards the length at which the strain would equal the
// yield, within ±edge_plastic_max of its built length (never below
// f32 epsilon of it).

#include "kelvo/physics/soft/soft_body_elements.hpp"
#include "kelvo/physics/soft/soft_body_material.hpp"

namespace kelvo::physics {

// `length` is the edge's current length, `time_factor` the write-back's
// step factor. Scales the stored impulse so warm starting does not pull
// towards the old rest length. True when the rest length moved by more
// than 1e-4 of the built length (the caller then marks the rest shape
// changed).
bool update_edge_plastic_flow(SoftBodyEdge& edge, float length, const SoftBodyMaterial& material, float time_factor);

}  // namespace kelvo::physics
