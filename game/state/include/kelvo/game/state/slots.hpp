#pragma once
// The game's shared slots and the records they hold. Each slot is created
// with the process and lives until it ends; a request passes through once:
// a handler writes, a game system takes it at its next run, so a request
// written several times before it is taken keeps only the last value (set
// slots), the union of the bits (bit slots) or the first entries up to the
// list's limit (list slots).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/engine/core/quality_profile.hpp"
#include "kelvo/game/records/peer.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/state/shared.hpp"
#include "kelvo/game/state/weather.hpp"

namespace kelvo::game {

// ---------------------------------------------------------------- records

// The weather preset the HUD asked for; none until it asks (or after an
// unknown name).
struct WeatherRequest {
  std::optional<Weather> preset;
  friend bool operator==(const WeatherRequest&, const WeatherRequest&) = default;
};
// The quality profile the HUD asked for; none until it asks (or after an
// unknown name). Auto asks the engine to choose.
struct GraphicsProfileRequest {
  std::optional<engine::QualityProfile> profile;
  friend bool operator==(const GraphicsProfileRequest&, const GraphicsProfileRequest&) = default;
};
// One-byte request whose empty state is 255.
struct RangeWeaponRequest {
  std::uint8_t weapon = 255;  // roster index 0..8
  friend bool operator==(const RangeWeaponRequest&, const RangeWeaponRequest&) = default;
};

// Minute of the day 0..1439; none lets each weather preset use its fixed sun.
using SkyClock = std::optional<std::uint16_t>;

// A shot (from the shooter's side to its end) or an explosion (at `from`).
struct CombatEffect {
  std::string shooter;  // the shooting character's combat name
  std::array<float, 3> from{};
  std::array<float, 3> to{};
  bool explosion = false;
  bool vehicle_hit = false;  // target kind exactly "vehicle"
  bool hit = false;          // target kind not empty
  friend bool operator==(const CombatEffect&, const CombatEffect&) = default;
};
using CombatEffects = BoundedList<CombatEffect, 64>;

// Weapon action bits of WEAPON_ACTIONS.
inline constexpr std::uint8_t WEAPON_TOGGLE = 1;
inline constexpr std::uint8_t WEAPON_SWAP = 2;
inline constexpr std::uint8_t WEAPON_RELOAD = 4;
inline constexpr std::uint8_t WEAPON_AIM = 8;
inline constexpr std::uint8_t WEAPON_FIRE = 16;
inline constexpr std::uint8_t WEAPON_INSPECT = 32;

struct CityTravelTarget {
  float x = 0.0f;
  float height = 0.0f;
  float z = 0.0f;
  float further = 0.0f;  // the command's third number; its use is the travel system's
  bool flag = false;
  friend bool operator==(const CityTravelTarget&, const CityTravelTarget&) = default;
};
using CityTravelRequest = std::optional<CityTravelTarget>;

struct WardrobeEdit {
  std::string key;
  std::string value;
  friend bool operator==(const WardrobeEdit&, const WardrobeEdit&) = default;
};
using WardrobeEdits = BoundedList<WardrobeEdit, 24>;

// The stored wardrobe as the checked JSON text the HUD sent; the wardrobe
// system reads it with its own record reader.
using WardrobeRestore = std::optional<std::string>;

struct Pose {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float heading = 0.0f;  // radians
  bool drive = false;    // moves the car; else the walking character
  bool relative = false; // position added to the current one
  friend bool operator==(const Pose&, const Pose&) = default;
};
using PoseOverride = std::optional<Pose>;

struct SurvivalCar {
  bool present = false;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float heading = 0.0f;
  friend bool operator==(const SurvivalCar&, const SurvivalCar&) = default;
};
using SurvivalCarRequest = std::optional<SurvivalCar>;

using LocalPlayerName = std::string;

struct CombatView {
  std::string id;      // empty as stored; "self" once the identity system copies it
  std::string weapon;  // looked up in the prop catalog
  float pitch = 0.0f;  // radians
  float reload_duration_ms = 0.0f;
  float reload_remaining_ms = 0.0f;
  bool armed = false;
  friend bool operator==(const CombatView&, const CombatView&) = default;
};

// Eleven numbers, in order: position x, base height, position z, heading,
// camera heading, camera pitch, driving (1/0), seated (1/0), camera x, y, z.
struct DriveStatus {
  std::array<float, 11> values{};
  friend bool operator==(const DriveStatus&, const DriveStatus&) = default;
};

using NetworkPeers = std::optional<std::vector<network::Peer>>;

using CombatViewMode = std::uint8_t;  // 0, 1 or 2

// A venue frontage picture: 384 by 96 pixels, four bytes a pixel.
inline constexpr std::size_t FRONTAGE_PIXEL_BYTES = 384u * 96u * 4u;
struct FrontagePicture {
  std::vector<std::uint8_t> pixels;  // exactly FRONTAGE_PIXEL_BYTES
  std::array<float, 4> placement{};  // x, z, ground point x, ground point z
  std::uint32_t id = 0;
  float heading = 0.0f;  // radians about the vertical axis
  std::uint8_t variant = 0;  // 0..3
  friend bool operator==(const FrontagePicture&, const FrontagePicture&) = default;
};
using VenueFrontageQueue = BoundedList<FrontagePicture, 12>;
using VenueFrontageSelection = std::set<std::uint32_t>;
inline constexpr std::size_t FRONTAGE_SELECTION_LIMIT = 12;

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
// A pending paint: set with a colour, or cleared.
struct PaintChange {
  bool set = false;
  Rgb colour;
  friend bool operator==(const PaintChange&, const PaintChange&) = default;
};
using VehiclePaint = std::map<std::string, PaintChange>;

using VehicleRequest = std::optional<std::string>;

// Accumulated look change: horizontal, vertical.
using MouseLook = std::array<float, 2>;

// Walk action bits of HudView::walk_actions.
inline constexpr std::uint8_t WALK_JUMP = 1;
inline constexpr std::uint8_t WALK_INTERACT = 2;
inline constexpr std::uint8_t WALK_PACE = 4;
inline constexpr std::uint8_t WALK_GARAGE = 8;

// The HUD view, read and written whole.
struct HudView {
  float map_x = 0.0f;       // -28000..28000
  float map_z = 0.0f;       // -28000..28000
  float map_zoom = 0.0f;    // 0..1
  float map_height = 0.0f;  // 180..46000 once set
  float walk_x = 0.0f;      // walk input, length at most 1
  float walk_z = 0.0f;
  std::uint8_t walk_actions = 0;
  std::uint8_t headlight_request = 0;
  std::uint8_t headlight_mode = 0;  // 0 off, 1 low, 2 high, 3 cycle
  std::uint8_t turn_signal_request = 0;
  std::int8_t turn_signal = 0;  // -1 left, +1 right
  // Flag 0 suspends walking, 3 the HUD forwards mouse look, 4 touch-look
  // mode; the others are the player controller's (see the handlers).
  std::array<bool, 7> walk_ui{};
  friend bool operator==(const HudView&, const HudView&) = default;
};

struct VenueAction {
  std::uint8_t action = 0;  // 0..8
  std::uint32_t argument = 0;
  friend bool operator==(const VenueAction&, const VenueAction&) = default;
};
using VenueActionRequest = std::optional<VenueAction>;

// ---------------------------------------------------------------- slots

inline Shared<GraphicsOptionsRequest> GRAPHICS_OPTIONS;
inline Shared<WeatherRequest> WEATHER_REQUEST;
inline Shared<GraphicsProfileRequest> GRAPHICS_PROFILE_REQUEST;
inline Shared<SkyClock> SKY_CLOCK;
inline Shared<CombatEffects> COMBAT_EFFECTS;
inline Shared<std::uint8_t> WEAPON_ACTIONS;
inline Shared<bool> WEAPON_TRIGGER;
inline Shared<RangeWeaponRequest> RANGE_WEAPON_REQUEST;
inline Shared<CityTravelRequest> CITY_TRAVEL_REQUEST;
inline Shared<WardrobeEdits> WARDROBE_EDITS;
inline Shared<std::uint8_t> WARDROBE_ACTIONS;
inline Shared<WardrobeRestore> WARDROBE_RESTORE;
inline Shared<PoseOverride> POSE_OVERRIDE;
inline Shared<float> HIT_COOLDOWN;
inline Shared<SurvivalCarRequest> SURVIVAL_CAR_REQUEST;
inline Shared<float> KNOCKDOWN;
inline Shared<LocalPlayerName> LOCAL_PLAYER_NAME;
inline Shared<bool> COMBAT_ACTIVE;
inline Shared<std::optional<CombatView>> COMBAT_VIEW;
inline Shared<DriveStatus> DRIVE_STATUS;
inline Shared<NetworkPeers> NETWORK_PEERS;
inline Shared<bool> SURVIVAL_MODE;
inline Shared<CombatViewMode> COMBAT_VIEW_MODE;
inline Shared<VenueFrontageQueue> VENUE_FRONTAGE_QUEUE;
inline Shared<VenueFrontageSelection> VENUE_FRONTAGE_SELECTION;
inline Shared<VehiclePaint> VEHICLE_PAINT;
inline Shared<VehicleRequest> VEHICLE_REQUEST;
inline Shared<MouseLook> MOUSE_LOOK;
inline Shared<HudView> HUD_VIEW;
inline Shared<VenueActionRequest> VENUE_ACTION_REQUEST;

// ------------------------------------------------- slot-specific operations

// Returns the HUD view and clears the walk actions, the headlight request
// and the turn-signal request, keeping everything else.
HudView take_walk_actions(Shared<HudView>& slot);

// Moves every queued picture into `table` under its id (a later picture for
// an id replaces an earlier one) and leaves the queue empty. True when at
// least one picture was queued (the caller marks its table changed).
bool drain(Shared<VenueFrontageQueue>& slot, std::map<std::uint32_t, FrontagePicture>& table);

bool contains(Shared<VenueFrontageSelection>& slot, std::uint32_t id);
// Runs `step` with the selection borrowed for reading.
void visit(Shared<VenueFrontageSelection>& slot, const std::function<void(const VenueFrontageSelection&)>& step);
// Clears the set and inserts the first 12 ids (repeats count once).
void replace_selection(Shared<VenueFrontageSelection>& slot, std::span<const std::uint32_t> ids);

// The assembly's view of its vehicle list for a paint merge.
struct PaintTarget {
  std::span<const std::string> model_ids;  // ids of every vehicle spec
  std::size_t selected = 0;                // index of the current vehicle
  bool presented = false;                  // the current vehicle is in its presented state
  std::map<std::string, Rgb>* paints = nullptr;  // the assembly's paint table
};
enum class PaintResult : std::uint8_t { NoChange, Cleared, Set };
struct PaintOutcome {
  PaintResult result = PaintResult::NoChange;
  Rgb colour;  // for Set
  friend bool operator==(const PaintOutcome&, const PaintOutcome&) = default;
};
// Merges the pending paints into the assembly's table, empties the slot and
// tells how the current vehicle's paint changed.
PaintOutcome apply_vehicle_paint(Shared<VehiclePaint>& slot, const PaintTarget& target);

// Adds (dx, dy) to the accumulated look change under one lock.
void add(Shared<MouseLook>& slot, float dx, float dy);

}  // namespace kelvo::game
