#pragma once
// The drawn hair: strands as flat ribbons (crossed at the finest level) or
// as twisted tubes of one to three plies, at detail levels 1 (finest) to 4,
// bent by the simulated guide strands. Guide g is strand g of the groom.

#include <cstdint>
#include <vector>

#include "fw/math/vec3.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/fiber_mesh_buffers.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/groom.hpp"

namespace kelvo::digitaltwin::hair::groom {

using GuidePoints = std::vector<std::vector<fw::Vec3>>;

// `guides` null draws the rest groom. A guide missing from the list, or a
// guide point missing from a guide, counts as not displaced: the lists come
// from the physics and may lag the binding by a frame. A level outside 1 to
// 4 stops the program.
FiberMeshBuffers build_fiber_mesh(const Groom& groom, const GuidePoints* guides, std::uint64_t guide_count,
                                  std::uint32_t level, bool positions_only);

// Guides whose points moved less than this since the last mesh update do
// not warrant another one.
inline constexpr float GUIDE_MOTION_THRESHOLD_M = 0.00055f;

// True when any guide point lies 0.00055 m or more from where it was in
// `last`, or the guide or point counts differ.
bool guides_moved(const GuidePoints& last, const GuidePoints& now);

// Rewrites POSITION, NORMAL and TANGENT of a mesh built at the same level;
// uvs, colours and indices stay.
void update_fiber_mesh(const Groom& groom, fw::Mesh& mesh, const GuidePoints* guides, std::uint64_t guide_count,
                       std::uint32_t level);

}  // namespace kelvo::digitaltwin::hair::groom
