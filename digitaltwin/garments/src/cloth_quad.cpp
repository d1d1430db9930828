/*
 * Turns four cloth node indices into posed corner positions, packed as x, y, z triples in the
 * quad's order.
 */
#include "kelvo/digitaltwin/garments/cloth_quad.hpp"

#include "fw/core/fatal.hpp"

namespace kelvo::garments::motion {

std::array<float, 12> posed_quad_points(const std::array<std::uint32_t, 4>& quad, std::span<const ClothNode> nodes) {
  std::array<float, 12> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    FW_ASSERT(quad[i] < nodes.size(), "cloth quad index outside the node list");
    const ClothNode& n = nodes[quad[i]];
    const fw::Vec3 d = n.current_offset - n.rest_offset;
    // The offset's change from rest is measured along the node's own basis, so a node at rest
    // lands exactly on its position.
    const fw::Vec3 p =
        n.position + n.basis[0].xyz() * d.x + n.basis[1].xyz() * d.y + n.basis[2].xyz() * d.z;
    out[i * 3] = p.x;
    out[i * 3 + 1] = p.y;
    out[i * 3 + 2] = p.z;
  }
  return out;
}

}  // namespace kelvo::garments::motion
