/*
 * Turns a queued action into an open, walkable room and moves the player through it frame by
 * frame. derive_venue expands a kind and one number into a full setup, open_venue spawns the
 * entities from it and resets the shared VenueRoom, and apply_venue_action picks between opening,
 * sitting, leaving and nodding. run_venue_interior is the per-frame entry: it applies the pending
 * request first, then feeds the walk input to walk_venue_room. Positions are room-local pairs of x
 * and z, with the door at positive z and the counter at negative z. tag_venue_avatars separately
 * puts the avatar and cashier meshes on the room's render layer.
 */
#include "kelvo/game/venues/venue_interior.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "fw/scene/render_layers.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/venues/venue_content.hpp"

namespace kelvo::game::venues {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
// About 2^32 divided by the golden ratio. It is odd, so multiplying by it modulo 2^32 gives each
// of the 36 variants a different seed.
constexpr std::uint32_t GOLDEN_RATIO_STEP = 2654435769u;
constexpr std::array<std::uint8_t, 3> PANELS{7, 6, 5};
// Room width by kind (row) and layout (column).
constexpr std::array<std::array<float, 3>, 6> WIDTHS{{
    {7.5f, 7.5f, 8.3f},     // unused kind 0 reads as kind 1
    {7.5f, 7.5f, 8.3f},     // 1
    {8.6f, 9.6f, 9.6f},     // 2
    {6.7f, 6.7f, 6.7f},     // 3
    {7.5f, 7.5f, 8.3f},     // 4
    {11.6f, 11.6f, 11.6f},  // 5
}};
// Each entry is 0.68 plus the COUNTER_OFFSET of the same layout, for example 0.68 - 0.8 = -0.12,
// so the two tables have to change together to keep the cashier in place along the counter.
constexpr std::array<float, 3> CASHIER_X{0.68f, -0.12f, 1.48f};
constexpr std::array<float, 3> COUNTER_OFFSET{0.0f, -0.8f, 0.8f};
// The player keeps this far from every obstacle box.
constexpr float BODY_MARGIN = 0.22f;
constexpr float WALL_MARGIN = 0.3f;
// Half the walkable length, not the whole: z runs from -4.65 to 4.65. WALL_MARGIN is not taken off
// this limit, only off the x limit.
constexpr float ROOM_DEPTH = 4.65f;

// True when a body centred at this point touches neither the walls nor an obstacle. A 7.5 wide
// room allows |x| below 3.75 - 0.3 = 3.45.
bool free_at(const VenueRoom& room, float x, float z) {
  // The comparisons are negated so that a NaN coordinate counts as blocked; written as >= they
  // would let it through.
  if (!(std::abs(z) < ROOM_DEPTH) || !(std::abs(x) < room.width / 2.0f - WALL_MARGIN)) return false;
  for (const VenueObstacle& o : room.obstacles)
    if (std::abs(x - o.centre_x) < o.half_x + BODY_MARGIN && std::abs(z - o.centre_z) < o.half_z + BODY_MARGIN)
      return false;
  return true;
}

}  // namespace

// The setup depends on nothing but its two arguments, so the same pair gives the same room again.
// Kind 2 with argument 40 gives variant 4, block 1, layout 1, width 9.6, panel PANELS[(1 + 2) % 3]
// = 7 and preset 4.
VenueSetup derive_venue(std::uint8_t kind, std::uint32_t argument) {
  VenueSetup s;
  s.kind = kind;
  s.variant = argument % 36;
  s.block = argument / 36;
  // Three consecutive variants share a layout while variant % 3 steps the panel, so nine variants
  // run through the layout and panel pairs before they repeat.
  s.layout = static_cast<std::uint8_t>((s.variant / 3) % 3);
  s.big = kind > 3;
  s.panel = PANELS[(s.variant % 3 + kind) % 3];
  // Kinds above 5 fall back to the last row instead of reading past the table.
  s.width = WIDTHS[std::min<std::size_t>(kind, 5)][s.layout];
  s.cashier_x = CASHIER_X[s.layout];
  s.counter_offset = COUNTER_OFFSET[s.layout];
  s.counter_line = kind == 3 ? -2.96f : -3.5f;
  s.seed = s.variant * GOLDEN_RATIO_STEP;  // wraps mod 2^32
  s.preset = s.seed % 20;
  return s;
}

// Sums the HUD's walk vector and the keys into one vector, x to the right and y forward, of length
// at most 1. Opposite keys cancel, and two keys for the same direction count once.
fw::Vec2 venue_walk_input(const HudView& view, const fw::ButtonInput<fw::KeyCode>* keys) {
  // This flag silences the keyboard as well as the HUD's walk vector.
  if (view.walk_ui[0]) return {0.0f, 0.0f};
  fw::Vec2 v{view.walk_x, view.walk_z};
  if (keys) {
    auto held = [&](fw::KeyCode a, fw::KeyCode b) { return keys->pressed(a) || keys->pressed(b) ? 1.0f : 0.0f; };
    v.x += held(fw::KeyCode::KeyD, fw::KeyCode::ArrowRight) - held(fw::KeyCode::KeyA, fw::KeyCode::ArrowLeft);
    v.y += held(fw::KeyCode::KeyW, fw::KeyCode::ArrowUp) - held(fw::KeyCode::KeyS, fw::KeyCode::ArrowDown);
  }
  const float length = std::sqrt(v.x * v.x + v.y * v.y);
  // Only longer vectors are scaled, so a gentle push keeps its strength while W with D gives 0.707
  // on each axis instead of a faster diagonal.
  if (length > 1.0f) v = {v.x / length, v.y / length};
  return v;
}

std::size_t open_venue(fw::Commands& commands, VenueRoom& room, const VenueKit& kit, const VenueSetup& s,
                       float view_yaw) {
  const fw::Entity root = commands
                              .spawn(fw::Name("Kelvo venue interior"), fw::Transform::from_xyz(0.0f, VENUE_HEIGHT, 0.0f),
                                     fw::Visibility::Inherited)
                              .id();
  std::vector<VenueObstacle> obstacles;
  std::vector<VenueSeat> seats;
  const VenueContentInputs in{.kit = &kit,
                              .big = s.big,
                              .width = s.width,
                              .half = s.width / 2.0f,
                              .panel = s.panel,
                              .layout = s.layout,
                              .kind = s.kind,
                              .counter_offset = s.counter_offset,
                              .counter_line = s.counter_line,
                              .cashier_x = s.cashier_x,
                              .block = s.block,
                              .variant = s.variant,
                              .root = root};
  const std::size_t pieces = build_venue_content(commands, in, obstacles, seats);
  const fw::Entity cashier =
      commands
          .spawn(fw::Name("Venue cashier"), VenueCashier{},
                 fw::Transform::from_xyz(s.cashier_x, 0.008f, s.counter_line - 0.73f), fw::Visibility::Inherited,
                 fw::ChildOf{root})
          .id();
  characters::attach_scan_character(commands, cashier, s.preset, /*tier=*/0, /*drawn=*/true, s.seed);
  room.obstacles = std::move(obstacles);
  room.seats = std::move(seats);
  // A seat kept from the previous room would hold positions that mean nothing in this one.
  room.seat.reset();
  room.interior = root;
  // Just inside the door but short of the z > 3.48 that in_doorway asks for, so a leave action
  // straight after entry does nothing.
  room.position = {0.0f, 3.18f};
  room.velocity = {0.0f, 0.0f};
  room.cashier = {s.cashier_x, s.counter_line + 1.11f};
  room.heading = PI;
  room.seated_blend = 0.0f;
  room.width = s.width;
  room.nod = 0.0f;
  // Walking is measured against the view at entry: whatever way the camera faced then, forward
  // leads from the door into the room.
  room.entry_heading = view_yaw;
  room.layout = s.layout;
  return pieces;
}

// Stands a seated player up, or seats a standing one if nearest_seat finds a seat; otherwise
// nothing changes. Both moves set the position directly, without asking free_at.
void toggle_seat(VenueRoom& room) {
  if (room.seat) {
    room.position = room.seat->stand;
    room.seat.reset();
    return;
  }
  if (const std::optional<VenueSeat> seat = room.nearest_seat()) {
    room.seat = seat;
    room.position = seat->sit;
    // walk_venue_room keeps integrating while seated, so leftover speed would slide the player off
    // the seat.
    room.velocity = {0.0f, 0.0f};
    room.heading = seat->yaw;
  }
}

bool in_doorway(const VenueRoom& room) {
  return !room.is_seated() && std::abs(room.position[0]) < 1.08f && room.position[1] > 3.48f;
}

// Actions 1 to 5 open a room of that kind, 6 toggles the seat, 7 leaves and 8 starts a nod; other
// values are ignored. Opening is refused while driving, and leaving needs a standing player in the
// doorway.
void apply_venue_action(fw::Commands& commands, VenueRoom& room, const VenueKit& kit, const vehicle::Drive& drive,
                        VenueAction action, VenueLog* log) {
  if (action.action >= 1 && action.action <= 5) {
    if (drive.driving()) return;
    if (room.interior) commands.entity(*room.interior).try_despawn();
    const std::size_t pieces =
        open_venue(commands, room, kit, derive_venue(action.action, action.argument), drive.view_yaw);
    // The entry count carries over; the other fields describe only the latest room.
    if (log) *log = {log->entries + 1, action.action, pieces, room.seats.size(), room.obstacles.size()};
  } else if (action.action == 6) {
    if (room.is_open()) toggle_seat(room);
  } else if (action.action == 7) {
    if (room.is_open() && in_doorway(room)) {
      commands.entity(*room.interior).try_despawn();
      room.interior.reset();
    }
  } else if (action.action == 8) {
    room.nod = 1.0f;
  }
}

void walk_venue_room(VenueRoom& room, fw::Vec2 v, float view_yaw, float dt) {
  // Input longer than 0.1 stands the player up first, so walking starts in the same frame. The old
  // position is read after this, which keeps the jump to the standing spot out of the velocity.
  if (v.x * v.x + v.y * v.y > 0.01f && room.seat) toggle_seat(room);
  fw::Vec2 desired{0.0f, 0.0f};
  if (!room.seat) {
    const float a = view_yaw - room.entry_heading;
    const float c = std::cos(a), s = std::sin(a);
    // With the view unchanged since entry a is 0 and forward input (0, 1) becomes (0, -1) times
    // the speed, towards the counter.
    desired = {(v.x * c - v.y * s) * VENUE_WALK_SPEED, (-v.x * s - v.y * c) * VENUE_WALK_SPEED};
  }
  // Exponential smoothing keeps the feel independent of the frame rate: at 1/60 s, k is 1 -
  // exp(-0.3), about 0.26.
  const float k = 1.0f - std::exp(-18.0f * dt);
  const fw::Vec2 vel{k * desired.x + (1.0f - k) * room.velocity[0], k * desired.y + (1.0f - k) * room.velocity[1]};
  const std::array<float, 2> old = room.position;
  // x first, then z from the possibly moved x: a blocked axis alone stops.
  if (free_at(room, room.position[0] + vel.x * dt, room.position[1])) room.position[0] += vel.x * dt;
  if (free_at(room, room.position[0], room.position[1] + vel.y * dt)) room.position[1] += vel.y * dt;
  if (dt > 0.0f) {
    // Velocity is taken from the distance really covered, so a blocked axis loses its speed
    // instead of pressing on into the wall. A zero dt would divide by zero.
    room.velocity = {(room.position[0] - old[0]) / dt, (room.position[1] - old[1]) / dt};
  } else {
    room.velocity = {0.0f, 0.0f};
  }
  const float vx = room.velocity[0], vz = room.velocity[1];
  // Below 0.2 units per second the direction is too unsteady to turn towards, so the heading is
  // held.
  if (vx * vx + vz * vz > 0.04f) {
    const float d = std::atan2(vx, vz) - room.heading;
    // The sine and cosine wrap the difference to the shorter turn: from 3.0 to -3.0 the raw -6.0
    // becomes about +0.28.
    room.heading += (1.0f - std::exp(-14.0f * dt)) * std::atan2(std::sin(d), std::cos(d));
  }
  const float e = std::exp(-13.0f * dt);
  room.seated_blend = (1.0f - e) * (room.seat ? 1.0f : 0.0f) + e * room.seated_blend;
}

void run_venue_interior(fw::Commands commands, fw::ResMut<VenueRoom> room, fw::Option<fw::Res<VenueKit>> kit,
                        fw::Option<fw::Res<fw::ButtonInput<fw::KeyCode>>> keys, fw::Res<fw::Time<fw::Real>> time,
                        fw::Option<fw::Res<vehicle::Drive>> drive, fw::Option<fw::ResMut<VenueLog>> log) {
  const vehicle::Drive on_foot{};
  const vehicle::Drive& d = drive ? **drive : on_foot;
  // The request is taken before the kit is tested, so one that arrives while there is no kit is
  // dropped, not kept for later.
  if (const VenueActionRequest request = VENUE_ACTION_REQUEST.take(); request && kit)
    apply_venue_action(commands, room.write(), **kit, d, *request, log ? &(*log).write() : nullptr);
  const float dt = std::min(time->delta_secs(), VENUE_MAX_DT);
  // A nod fades from 1 to 0 in about 0.71 s. This comes before the open check, so it also runs
  // down with no room open.
  if (room->nod > 0.0f) room.write().nod = std::max(room->nod - 1.4f * dt, 0.0f);
  if (!room->is_open()) return;
  const fw::Vec2 v = venue_walk_input(HUD_VIEW.get(), keys ? &**keys : nullptr);
  walk_venue_room(room.write(), v, d.view_yaw, dt);
}

// Walks the avatar and cashier trees with an explicit stack and adds the venue layer to each mesh
// the query holds, keeping layer 0. The trees are walked again on each call while a room is open,
// so meshes attached later are reached too.
void tag_venue_avatars(fw::Commands commands, fw::Res<VenueRoom> room, AvatarQuery avatars, CashierQuery cashiers,
                       fw::Query<const fw::Children&> children, UnlayeredMeshQuery meshes) {
  if (!room->is_open()) return;
  std::vector<fw::Entity> stack;
  for (auto [entity, character] : avatars)
    if (character.kind == characters::CharacterKind::Avatar) stack.push_back(entity);
  for (fw::Entity cashier : cashiers) stack.push_back(cashier);
  while (!stack.empty()) {
    const fw::Entity e = stack.back();
    stack.pop_back();
    if (meshes.contains(e))
      commands.entity(e).insert(VenueAvatarLayer{}, fw::RenderLayers::layer(0).with(VENUE_LAYER));
    if (auto list = children.get(e))
      for (fw::Entity c : list->get()) stack.push_back(c);
  }
}

}  // namespace kelvo::game::venues
