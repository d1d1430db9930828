#pragma once
// Free functions of tearing: the element kind of a body, the particle
// components (smallest-root union-find, separate from the island
// manager's), the copies a crack pass made of a particle, and the element
// lookup the mesh repair and the splits use. Linear in the body's records;
// one flat parent array per call.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvo/physics/soft/soft_body.hpp"

namespace kelvo::physics {

// None when the body has nothing that can be cut.
std::optional<ElementKind> element_kind(const SoftBody& body);

// Joins a-b, b-c, c-d of a record of 2, 3 or 4 particles.
void union_record_particles(std::span<std::uint32_t> parents, std::span<const std::uint32_t> record);
// Joins every pair of the record whose two particles are in range and in
// the ascending subset.
void union_record_particles_in_subset(std::span<std::uint32_t> parents, std::span<const std::uint32_t> record,
                                      std::span<const std::uint32_t> subset);

// Components of the whole body (edges, cells, bends, surface triangles),
// each ascending, ordered by their smallest particle.
std::vector<std::vector<std::uint32_t>> soft_body_components(const SoftBody& body);
// The components (within the subset when given) that hold a seed particle;
// empty unless the seeds touch at least two.
std::vector<std::vector<std::uint32_t>> touched_components(const SoftBody& body,
                                                           std::optional<std::span<const std::uint32_t>> subset,
                                                           std::span<const std::array<std::uint32_t, 2>> seeds);

// The particle, then every particle copied from it or from one of its
// copies, in creation order.
std::vector<std::uint32_t> particle_and_copies(std::uint32_t particle, const SplitLog& log);

// Some element of the body's kind (free edges only for an edge body)
// holds every listed particle; an empty list: the body has an element.
bool body_has_element_with(const SoftBody& body, std::span<const std::uint32_t> particles);

// Groups the incident elements: same side and sharing a face (cells), an
// edge (triangles) or anything (edges) through the particle. Side-0
// groups are numbered first.
void group_incident_elements(ParticleSplitPlan& plan, std::uint32_t particle);

}  // namespace kelvo::physics
