/*
 * Small read-only queries on city surfaces and car centres, and a builder for a peer record.
 */
#include "kelvo/game/world/read_outs.hpp"

#include <algorithm>


namespace kelvo::game::world {

// Counts the depth images whose kind the current mode lists. With images for kinds 2, 4 and 7,
// mode 3 gives 3, mode 2 gives 2, and any other mode gives 0.
std::uint64_t surface_relief_count(const CitySurfaces& surfaces) {
  static constexpr std::uint64_t MODE_3[] = {2, 4, 6, 7, 9, 10, 11, 19, 21, 22};
  static constexpr std::uint64_t MODE_2[] = {2, 7, 10};
  const std::uint8_t mode = surfaces.surface_settings[1];
  const std::span<const std::uint64_t> kinds = mode == 3 ? std::span<const std::uint64_t>(MODE_3)
                                               : mode == 2 ? std::span<const std::uint64_t>(MODE_2)
                                                           : std::span<const std::uint64_t>();
  std::uint64_t count = 0;
  for (const auto& [kind, image] : surfaces.depth_images)
    count += std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  return count;
}

bool car_center_nearby(std::span<const car_centers::CarCenter> centres, fw::Vec3 t) {
  for (const car_centers::CarCenter& c : centres) {
    const float dx = c.at[0] - t.x, dz = c.at[1] - t.z;
    // Compares squared ground distance, ignoring height. The limit of 10 is exclusive: offsets of
    // 6 and 8 sum to exactly 100 and do not count.
    if (dx * dx + dz * dz < 100.0f) return true;
  }
  return false;
}

}  // namespace kelvo::game::world

namespace kelvo::game::network {

PeerRecord make_peer_record(std::string_view a, std::string_view b, float x, float y, float z) {
  return PeerRecord{std::string(a), std::string(b), {x, y, z}, false};
}

}  // namespace kelvo::game::network
