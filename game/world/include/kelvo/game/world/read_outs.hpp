#pragma once
// Small read-outs of the city world for the status report and a few other
// systems: the relief count, the car-centre proximity test and the network's peer record. Each works on a
// read-only view of its input, so it runs before its owner's full resource
// exists and never changes it.
//
// Pure functions.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "fw/math/vec3.hpp"
#include "kelvo/game/hud/json_value.hpp"
#include "kelvo/game/records/car_center.hpp"
#include "kelvo/game/world/city_surfaces.hpp"

namespace kelvo::game::world {

// Relief-mapped part kinds among the depth images in the current relief
// mode (3: ten kinds, 2: three, otherwise none).
std::uint64_t surface_relief_count(const CitySurfaces& surfaces);

// A car centre closer than 10 units to the point in the x-z plane.
bool car_center_nearby(std::span<const car_centers::CarCenter> centres, fw::Vec3 translation);

}  // namespace kelvo::game::world

namespace kelvo::game::network {

// A peer as the network view keeps it: its two texts, its position and a
// flag the network system sets later.
struct PeerRecord {
  std::string first;
  std::string second;
  fw::Vec3 position{};
  bool flag = false;
  friend bool operator==(const PeerRecord&, const PeerRecord&) = default;
};

PeerRecord make_peer_record(std::string_view a, std::string_view b, float x, float y, float z);

}  // namespace kelvo::game::network
