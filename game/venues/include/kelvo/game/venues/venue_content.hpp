#pragma once
// The furnishing of an open venue interior: the shell of the room, door
// and front windows, three ceiling lamps with their lights, the counter
// and the cashier's station, and furniture by kind (tables with chairs for
// kinds 1 and 2, a queue barrier for kind 3, shelving and display islands
// for the big kinds 4 and 5, plants and pictures). Every piece is one kit
// primitive stretched by its scale, a child of the interior root on render
// layer 7. The boxes the player may not walk into and the chairs that can
// be sat on are recorded in build order.

#include <cstdint>
#include <vector>

#include "fw/ecs/commands.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/game/scenery/venue_room.hpp"
#include "kelvo/game/venues/venue_kit.hpp"

namespace kelvo::game::venues {

// The interior's render layer.
inline constexpr std::size_t VENUE_LAYER = 7;

enum class KitMesh : std::uint8_t { Cube, Cylinder };

// Spawns one kit piece: the mesh, material `material` (above 12 stops the
// program naming the index), the transform (the scale is the size, as the
// meshes are of unit size), render layer `layer` and the parent link.
fw::Entity spawn_kit_piece(const VenueKit& kit, fw::Commands& commands, fw::Entity parent, std::uint8_t material,
                           fw::Vec3 translation, fw::Vec3 scale, KitMesh mesh, fw::Quat rotation, std::size_t layer);

struct VenueContentInputs {
  const VenueKit* kit = nullptr;
  bool big = false;  // kind above 3
  float width = 0.0f;
  float half = 0.0f;
  std::uint8_t panel = 5;  // kit material 5, 6 or 7
  std::uint8_t layout = 0;
  std::uint8_t kind = 1;   // 1..5
  float counter_offset = 0.0f;
  float counter_line = -3.5f;
  float cashier_x = 0.0f;
  std::uint32_t block = 0;
  std::uint32_t variant = 0;
  fw::Entity root;
};

// Appends to `obstacles` and `seats` (the caller passes them empty);
// returns the number of kit pieces spawned.
std::size_t build_venue_content(fw::Commands& commands, const VenueContentInputs& in, std::vector<VenueObstacle>& obstacles,
                         std::vector<VenueSeat>& seats);

}  // namespace kelvo::game::venues
