#pragma once
// Volume constraints over the closed parts of a soft body's surface, and
// the inversion flags the pre-step keeps on them and on closed collision
// meshes.

#include <optional>
#include <span>
#include <vector>

#include "kelvo/physics/soft/soft_body.hpp"

namespace kelvo::physics {

// One region per connected part of the body (joined through edges, cells
// and triangles) whose triangles form a closed mesh, in order of the part's
// first triangle; its rest volume is Σ det(a, b, c) / 6 at `build_positions`.
// A region inherits `warm_start` and `orientation_flipped` from the body's
// current region that its smallest particle belongs to. A triangle naming
// a particle beyond `build_positions` is a broken invariant (fatal). With
// `old_remap` the body's current regions still name particles by their
// indices before a removal, translated through it.
std::vector<SoftVolumeRegion> build_volume_constraints(
    const SoftBody& body, std::span<const Vec3> build_positions,
    std::optional<std::span<const std::uint32_t>> old_remap = std::nullopt);

// Σ a · (b × c) / 6 over the region's triangles at the particles' current
// positions.
float region_volume(const SoftBody& body, const SoftVolumeRegion& region);

// Ratio r of current to rest volume, with a ±0.25 band: a region (and a
// closed mesh) becomes flipped below −0.25 and clears above +0.25; a mesh
// is collapsed exactly when |r| ≤ 0.25. A rest volume of exactly 0 is
// never changed.
void update_inversion_flags(SoftBody& body);

// Recomputes the cached vertex positions of every embedded collision mesh
// from the current particles; direct meshes are left alone.
void refresh_embedded_meshes(SoftBody& body);

// Every particle's position, velocity and external force is finite, and
// its target too when it is kinematic. A body without particles is finite.
bool has_finite_state(const SoftBody& body);

// The largest particle speed; 0 without particles, NaN speeds passed over.
float largest_particle_speed(const SoftBody& body);

}  // namespace kelvo::physics
