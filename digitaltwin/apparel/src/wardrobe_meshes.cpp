/*
 * Sums up what a character's garment slots hold and packs the totals, with the quality tier, into
 * the status component that the cloth motion reads.
 */
#include "kelvo/digitaltwin/apparel/wardrobe_meshes.hpp"

namespace kelvo::apparel {

std::size_t WardrobeMeshes::garments() const noexcept {
  std::size_t n = 0;
  for (const auto& slot : slots) n += slot.has_value() ? 1 : 0;
  return n;
}

std::uint64_t WardrobeMeshes::garment_triangles() const noexcept {
  std::uint64_t n = 0;
  for (const auto& slot : slots)
    if (slot) n += slot->triangles;
  return n;
}

std::uint64_t WardrobeMeshes::cloth_particles() const noexcept {
  std::uint64_t n = 0;
  for (const auto& slot : slots)
    if (slot && slot->cloth) n += slot->cloth->particles.size();
  return n;
}

// The totals are counted afresh from the slots. The displacement goes back to 0 and stays there
// until the cloth motion writes it again.
WardrobeStatus status_of(const WardrobeMeshes& meshes, std::uint8_t tier) noexcept {
  return WardrobeStatus{.garments = meshes.garments(),
                        .garment_triangles = meshes.garment_triangles(),
                        .cloth_particles = meshes.cloth_particles(),
                        .cloth_displacement = 0.0f,
                        .tier = tier};
}

}  // namespace kelvo::apparel
