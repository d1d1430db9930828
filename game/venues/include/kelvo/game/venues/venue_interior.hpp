#pragma once
// The venue interior the player steps into: the HUD's venue actions
// (enter a venue of kind 1..5, sit or stand, leave through the door, nod),
// the room built at height 70 above the city origin under one root with a
// cashier behind the counter, and the walking model inside it (eased
// velocity, x then z moves refused against the walls and the obstacles
// grown by 0.22, so the player slides along them). The avatar layer system
// puts the meshes of the player's character and of the cashier on layers
// 0 and 7, so they show both in the city and in the room.
//
// Requests that do not apply are consumed without effect: enter while
// driving, sit or leave without a room, leave while seated or away from
// the doorway, sit with no seat in reach.

#include <cstdint>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/input/button_input.hpp"
#include "fw/input/key_code.hpp"
#include "fw/math/vec2.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/time/time.hpp"
#include "kelvo/game/characters/roster.hpp"
#include "kelvo/game/scenery/venue_room.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/vehicle/player_control.hpp"
#include "kelvo/game/venues/venue_kit.hpp"

namespace kelvo::game::venues {

// The room's floor height above the city origin.
inline constexpr float VENUE_HEIGHT = 70.0f;
inline constexpr float VENUE_WALK_SPEED = 1.85f;
inline constexpr float VENUE_MAX_DT = 0.05f;

// What an enter action's kind and argument make of the room.
struct VenueSetup {
  std::uint8_t kind = 1;
  std::uint32_t variant = 0;  // argument mod 36
  std::uint32_t block = 0;    // argument div 36
  std::uint8_t layout = 0;
  bool big = false;
  std::uint8_t panel = 5;
  float width = 0.0f;
  float cashier_x = 0.0f;
  float counter_offset = 0.0f;
  float counter_line = -3.5f;
  std::uint32_t seed = 0;  // variant times the golden-ratio multiplier, mod 2^32
  std::size_t preset = 0;  // seed mod 20
};
VenueSetup derive_venue(std::uint8_t kind, std::uint32_t argument);

// The walk input: the HUD stick plus the arrow and WASD keys (x right, y
// forward), scaled to length 1 at most; zero while the HUD locks walking.
fw::Vec2 venue_walk_input(const HudView& view, const fw::ButtonInput<fw::KeyCode>* keys);

// What the rooms entered so far were: the count and the last room's kind,
// kit pieces, seats and obstacles (read by the game's summary at exit).
struct VenueLog {
  std::uint32_t entries = 0;
  std::uint8_t kind = 0;
  std::size_t pieces = 0;
  std::size_t seats = 0;
  std::size_t obstacles = 0;
};

// Opens a fresh room for the setup: spawns the root, the content and the
// cashier, and resets the room (the caller despawns an old root first).
// Returns the number of kit pieces.
std::size_t open_venue(fw::Commands& commands, VenueRoom& room, const VenueKit& kit, const VenueSetup& setup,
                float view_yaw);

// Action 6: stands up to the seat's stand point, or takes the nearest seat
// in reach; nothing without a seat in reach.
void toggle_seat(VenueRoom& room);
// Action 7's test: not seated, |x| < 1.08 and z > 3.48.
bool in_doorway(const VenueRoom& room);

// One frame of walking in an open room (steps of the input vector `v`,
// the view yaw and a dt already capped at 0.05).
void walk_venue_room(VenueRoom& room, fw::Vec2 v, float view_yaw, float dt);

// Applies one venue action (0..8) to the room; an entered room is noted
// in `log` when given.
void apply_venue_action(fw::Commands& commands, VenueRoom& room, const VenueKit& kit, const vehicle::Drive& drive,
                        VenueAction action, VenueLog* log = nullptr);

// Every frame: the pending action, the nod timer, the walk.
void run_venue_interior(fw::Commands commands, fw::ResMut<VenueRoom> room, fw::Option<fw::Res<VenueKit>> kit,
                        fw::Option<fw::Res<fw::ButtonInput<fw::KeyCode>>> keys, fw::Res<fw::Time<fw::Real>> time,
                        fw::Option<fw::Res<vehicle::Drive>> drive, fw::Option<fw::ResMut<VenueLog>> log);

using AvatarQuery = fw::Query<std::tuple<fw::Entity, const characters::Character&>>;
using CashierQuery = fw::Query<fw::Entity, fw::With<VenueCashier>>;
using UnlayeredMeshQuery = fw::Query<fw::Entity, fw::With<fw::Mesh3d>, fw::Without<VenueAvatarLayer>>;

// While a room is open: the meshes under the player's character and the
// cashier that are not yet tagged get `VenueAvatarLayer` and layers {0, 7}.
void tag_venue_avatars(fw::Commands commands, fw::Res<VenueRoom> room, AvatarQuery avatars, CashierQuery cashiers,
                       fw::Query<const fw::Children&> children, UnlayeredMeshQuery meshes);

}  // namespace kelvo::game::venues
