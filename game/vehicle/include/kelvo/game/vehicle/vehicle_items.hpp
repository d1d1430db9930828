#pragma once
// Per-item routines of the vehicle systems: a dented panel vertex, the
// search for a spot to leave the car, and the surfaces under the wheels.
// The dent offset, the spot test and the ground's surface query belong to
// their callers and come in as functions.
//
// Pure apart from what those functions do.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"

namespace kelvo::game::vehicle {

struct DeformedVertex {
  fw::Vec3 position;
  fw::Vec3 normal;
};

// The vertex moved by the dent offset at its rest position; its normal from
// the offsets 0.008 along two tangents of the rest normal, or the rest
// normal when those do not give one.
DeformedVertex deform_vertex(fw::Vec3 rest_position, fw::Vec3 rest_normal,
                             const std::function<fw::Vec3(fw::Vec3)>& dent_offset);

// For each distance d in order, the points at the car's rotated (d,0,0),
// (-d,0,0), (0,0,d), (0,0,-d) offsets; the first that `find_spot` accepts
// gives the result.
template <class Spot>
std::optional<Spot> find_exit_spot(fw::Vec3 car_position, const fw::Quat& car_rotation,
                                   std::span<const float> distances,
                                   const std::function<std::optional<Spot>(fw::Vec3)>& find_spot) {
  for (float d : distances)
    for (const fw::Vec3 offset : {fw::Vec3{d, 0, 0}, fw::Vec3{-d, 0, 0}, fw::Vec3{0, 0, d}, fw::Vec3{0, 0, -d}})
      if (auto spot = find_spot(car_position + car_rotation * offset)) return spot;
  return std::nullopt;
}

// The surface under each wheel (at most four, one height each): the
// wheel's offset turned by the car and moved to it, at that wheel's height.
std::vector<std::string> wheel_surfaces(fw::Vec3 car_position, const fw::Quat& car_rotation,
                                        std::span<const fw::Vec3> wheel_offsets, const std::array<float, 4>& heights,
                                        const std::function<std::string(fw::Vec3)>& surface_at);

}  // namespace kelvo::game::vehicle

#include "fw/asset/asset_server.hpp"
#include "kelvo/game/records/vehicle_parts.hpp"

namespace kelvo::game::vehicle {

// The wheel mesh of each placement, in order, and its upright's mesh when
// the placement names one; asked of the asset server by asset name.
template <class MeshAsset>
std::vector<std::pair<fw::Handle<MeshAsset>, std::optional<fw::Handle<MeshAsset>>>> load_wheel_meshes(
    const fw::AssetServer& server, std::span<const WheelPlacement> wheels) {
  std::vector<std::pair<fw::Handle<MeshAsset>, std::optional<fw::Handle<MeshAsset>>>> out;
  out.reserve(wheels.size());
  for (const WheelPlacement& w : wheels) {
    std::optional<fw::Handle<MeshAsset>> upright;
    fw::Handle<MeshAsset> wheel = server.load<MeshAsset>(fw::AssetPath(w.asset));
    if (w.upright) upright = server.load<MeshAsset>(fw::AssetPath(*w.upright));
    out.emplace_back(std::move(wheel), std::move(upright));
  }
  return out;
}

}  // namespace kelvo::game::vehicle
