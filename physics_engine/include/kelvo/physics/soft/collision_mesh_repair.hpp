#pragma once
// Repairs of a collision mesh after a tear changed its body's topology.
// Each rewrites faces in place and appends new vertices at the end of the
// binding; existing vertex indices never change. A face that cannot be
// repaired (65 or more particle combinations, no matching element, no cell
// to hold a vertex) is left as it was, so the mesh stays usable. Indices
// out of range stop with "index out of bounds".

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/physics/soft/collision_mesh.hpp"

namespace kelvo::physics {

struct SoftBody;

// Faces with more particle combinations than this are not searched.
inline constexpr std::uint64_t MAX_REATTACH_COMBINATIONS = 64;

// Cuts every segment d–e (or e–d) of each split (d, e, f, g) into d–f' and
// g'–e with new vertices on f and g, leaving a gap.
void split_torn_segments(DirectBinding& binding, std::vector<MeshElement>& faces,
                         std::span<const std::array<std::uint32_t, 4>> edge_splits);
// Moves each face that no element holds any more onto the first
// combination of its corners' particle copies (first corner fastest) that
// an element holds. `copies` holds (copy, source) pairs.
void reattach_faces_to_particle_copies(DirectBinding& binding, std::vector<MeshElement>& faces, const SoftBody& body,
                                       std::span<const std::array<std::uint32_t, 2>> copies);
// When the body fell apart, gives each face corner outside the face's
// majority component a duplicate vertex embedded in that component at the
// corner's position (shared between faces).
void split_embedded_faces_by_component(EmbeddedBinding& binding, std::vector<Vec3>& embedded_positions,
                                       std::vector<MeshElement>& faces, const SoftBody& body);

}  // namespace kelvo::physics
