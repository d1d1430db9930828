#pragma once
// Network peers in the world. The HUD relays the other participants (remote
// players and the street traffic it drives) as a peer list, parked in the
// NETWORK_PEERS slot. `sync_peers` reconciles the world with a new list
// (spawning, updating and despawning peers, at most 80), and every frame
// moves each peer toward its target, keeps street traffic on the ground or
// hides it where it cannot stand, shows a car's driver near the player, and
// detects a peer car running into the walking player.
//
// Every peer has a collider that the physics plugin registers, an entity
// of its own placed over the root every frame and despawned with it: a
// kinematic box over a car (layer 1, colliding with the walker and the
// player's car), a kinematic capsule over a walker (layer 4, colliding with
// the walker). A street peer's collider is switched off (ColliderDisabled)
// while it is hidden, and from its spawn until it first stands on dry,
// loaded ground. Steps that need the local player run only while the
// LocalPlayer resource exists.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "fw/asset/handle.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "fw/asset/asset_server.hpp"
#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"
#include "kelvo/game/records/peer.hpp"
#include "kelvo/game/weapons/combat_records.hpp"
#include "kelvo/game/vehicle/vehicle_choices.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/city_mesh.hpp"

namespace kelvo::game::network {

inline constexpr std::size_t MAX_PEERS = 80;
inline constexpr float SNAP_DISTANCE_SQUARED = 144.0f;  // 12 m
inline constexpr float BLEND_RATE = 22.0f;
// About 4.3 degrees about the car's lengthwise axis.
inline constexpr fw::Quat WRECK_ROLL{0.0f, 0.0f, -0.0374912f, 0.999297f};
inline constexpr float MAX_FALL = 1.47f;
inline constexpr float GROUND_RESAMPLE_HORIZONTAL_SQUARED = 0.085f;
inline constexpr float GROUND_RESAMPLE_VERTICAL = 0.2f;
inline constexpr float DRIVER_SHOW_DISTANCE_SQUARED = 1296.0f;  // 36 m
inline constexpr float SHOW_DISTANCE_SQUARED = 3025.0f;          // 55 m: walking figures beyond are hidden
inline constexpr float DRIVER_KEEP_DISTANCE_SQUARED = 1936.0f;  // 44 m
inline constexpr float HIT_COOLDOWN_SECONDS = 3.4f;
inline constexpr float HIT_SPEED = 2.8f;  // metres a second
inline constexpr std::string_view STREET_PREFIX = "local-street-";

struct Rgb8 {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb8&, const Rgb8&) = default;
};
// The street car colour of an appearance seed: bits 8 to 10 pick one of eight.
Rgb8 street_car_colour(std::uint32_t seed);

// Street traffic: a seed and an id starting "local-street-"; its signal is
// the sign of the record's (0 for every other peer).
struct StreetState {
  bool street = false;
  std::uint32_t seed = 0;
  std::int8_t signal = 0;
  friend bool operator==(const StreetState&, const StreetState&) = default;
};
StreetState street_state(const Peer& record);

enum class PartKind : std::uint8_t { Body = 5, Wheel = 6, Tire = 7 };

// On every part entity of a peer car.
struct CarPart {
  std::optional<fw::Entity> street_root;  // street cars only
  std::optional<Rgb8> colour;             // street cars only
  bool wreck = false;
  PartKind kind = PartKind::Body;
};
// The city mesh a part shows, loaded by its asset name.
struct CarPartMesh {
  fw::Handle<world::CityMesh> mesh;
};
// A wreck smokes; the timer is the smoke's.
struct WreckSmoke {
  float timer = 0.0f;
};
// A street car's turn signal (-1, 0, +1).
struct PeerTurnSignal {
  std::int8_t signal = 0;
};
// The driver figure of a peer car (a child of the car).
struct DriverFigure {};

// The local player as the peer system needs it; written by the player
// controller every frame. Without it no step that involves the player runs.
struct LocalPlayer {
  fw::Vec3 position{};
  bool driving = false;
};

// The colliders: lift above the root, and (memberships, filters).
inline constexpr float PEER_CAR_COLLIDER_LIFT = 0.62f;
inline constexpr float PEER_WALKER_COLLIDER_LIFT = 0.85f;
inline constexpr std::uint32_t PEER_CAR_LAYERS[2] = {1u, 6u};
inline constexpr std::uint32_t PEER_WALKER_LAYERS[2] = {4u, 2u};

// Where a peer's collider stands for its root's transform: lifted along
// the root's up axis, turned with it, unscaled.
fw::Transform peer_collider_transform(const fw::Transform& root, bool car);

struct TrackedPeer {
  std::string id, model, name;
  std::optional<DriverAppearance> driver;
  fw::Entity root;
  // The collider entity, and whether it is switched off.
  std::optional<fw::Entity> collider;
  bool collider_off = false;
  std::optional<fw::Entity> driver_figure;
  std::optional<DriverAppearance> figure_appearance;
  StreetState street;
  bool seated = false;
  bool wreck = false;
  bool car = false;
  fw::Vec3 car_size{};   // width, height, length of its vehicle
  float wheelbase = 0.0f;
  fw::Vec3 target{};
  float yaw = 0.0f;
  float fall = 0.0f;
  bool ground_valid = false;
  fw::Vec3 ground_at{};
  float ground_height = 0.0f;
};

// Main-world resource, keyed by peer id.
struct Peers {
  std::unordered_map<std::string, TrackedPeer> tracked;
};

// The (x, z) of the peers near `point`, in map order: height within 1.8
// and horizontal distance below 2; peers in a car or seated are skipped
// (they are no walkers to step around).
std::vector<fw::Vec2> peers_near(const Peers& peers, fw::Vec3 point);

// 1 - e^(-22 dt).
float blend_factor(float dt);

struct PositionStep {
  fw::Vec3 position;
  bool snapped = false;
};
// Farther than 12 m: jump there; else move by `u` of the way.
PositionStep step_position(fw::Vec3 current, fw::Vec3 target, float u);

// Yaw about the vertical (with the wreck roll), then the fall angle about
// the side axis, clamped to 0..1.47 radians.
fw::Quat target_rotation(float yaw, bool wreck, float fall);

// A peer car moving from `from` to `to` this frame hits the walking player
// when it moves toward the player faster than 2.8 m/s and its box (yaw only,
// grown by 0.26 sideways and 0.28 lengthwise) covers the player within
// 1.65 m vertically.
struct HitTest {
  fw::Vec3 from, to;
  float yaw = 0.0f;
  fw::Vec3 size{};  // width, height, length
  fw::Vec3 player{};
  float dt = 0.0f;
};
bool car_hits_player(const HitTest& t);

// What the driver figure of a car does this frame: a car with a driver
// appearance that is no wreck gets one within 36 m, keeps it within 44 m,
// and has it made again when the appearance changes.
enum class FigureChange : std::uint8_t { None, Spawn, Remove, Respawn };
FigureChange figure_change(bool has_figure, bool wanted, bool appearance_changed, float distance_squared);

// Removes every entry whose id is not in `seen` and despawns its root with
// its children.
void despawn_departed_peers(Peers& peers, const std::set<std::string, std::less<>>& seen, fw::Commands& commands);

// What a frame's reconcile did (for the run summary and tests).
struct PeerCounts {
  std::uint64_t reconciles = 0;
  std::uint64_t spawned = 0;
  std::uint64_t despawned = 0;
  std::uint64_t hits = 0;
};

using PeerRoots = fw::Query<std::tuple<fw::Mut<fw::Transform>, fw::Mut<fw::Visibility>>, fw::Without<DriverFigure>>;
// What a walker's figure carries: its seat weight, its motion speed and
// its outfit (for the sole height).
using PeerBodies = fw::Query<std::tuple<fw::Option<fw::Mut<digitaltwin::scan_character::ScanSeated>>,
                                        fw::Option<fw::Mut<digitaltwin::scan_character::ScanLocomotion>>,
                                        fw::Option<const apparel::WardrobeOutfit&>>>;

// How the figure of a walker or of a driver is made: by the character code,
// which the program hands in (`look` is the peer's model text or the
// driver's; `drawn` and `seed` make a street peer's look). Without it the
// figures stay bare entities.
struct PeerFigures {
  std::function<void(fw::Commands&, fw::Entity, std::string_view look, bool drawn, std::uint32_t seed)> attach;
};

// A walker's combat pose from its record (the local player's combat view
// shape): id, weapon, pitch, reload time and reload left.
weapons::CombatPose peer_combat_pose(const Peer& p);

// Seat weight one frame on: toward `seated`, by `u`, snapping within 0.001.
float next_seat_weight(float weight, bool seated, float u);

// The system ("kelvo::network::sync_peers").
void sync_peers(fw::Commands commands, fw::ResMut<Peers> peers, fw::ResMut<PeerCounts> counts,
                fw::Res<fw::Time<>> time, fw::Option<fw::Res<vehicle::VehicleChoices>> choices,
                fw::Option<fw::Res<world::CityGround>> ground,
                fw::Option<fw::Res<LocalPlayer>> player, fw::Option<fw::Res<fw::AssetServer>> server, PeerRoots roots,
                fw::Option<fw::Res<PeerFigures>> figures, PeerBodies bodies);

}  // namespace kelvo::game::network
