#pragma once
// What the player's car and walker ask of the world around them, as two
// small interfaces: the physics queries (box overlap, box sweep, ball cast)
// and the ground (loaded cells, height, dry ground, surface). The drive
// model, the car collision, player control, the vehicle view and the audio
// cues are written against these, so they run the same on the game's
// physics world and on a test fake.
//
// A null `CarQueries*` means the game has no physics world yet: every test
// then reports "not clear", sweeps and casts report no hit.
//
// Adapters: the physics world provides `box_overlaps` (any collider passing
// the filter intersects the box), `cast_box` (first time of impact of the
// box moved along a unit direction, not stopping at penetration, with the
// contact point and normal even when it starts inside) and `cast_ball`
// (first time of impact of a ball). The city ground answers `CarGround`.

#include <cstdint>
#include <optional>
#include <string_view>

#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"

namespace kelvo::game::vehicle {

// Collision groups, both directions required: a collider is seen when its
// membership meets `mask` and its mask meets `membership`. Sensors are
// skipped when `exclude_sensors` is set.
struct QueryFilter {
  std::uint32_t membership = 0;
  std::uint32_t mask = 0;
  bool exclude_sensors = true;
};

// Every car box query: group bit 2 (value 4) against the world's bit 0.
inline constexpr QueryFilter CAR_QUERY_FILTER{4u, 1u, true};
// The camera ball: membership bits 8, mask bits 1 (world layer 1).
inline constexpr QueryFilter CAMERA_QUERY_FILTER{8u, 1u, true};

struct QueryBox {
  fw::Vec3 half_extents{};
  fw::Vec3 position{};
  fw::Quat rotation = fw::Quat::IDENTITY;
};

enum class CastStatus : std::uint8_t {
  Converged,       // contact found and refined
  Penetrating,     // the shape started inside a collider
  OutOfIterations, // a hit whose contact geometry is not reliable
};

struct BoxCastHit {
  float distance = 0.0f;  // along the unit direction
  fw::Vec3 normal{};      // world contact normal, pointing out of the collider
  fw::Vec3 point{};       // world contact point
  CastStatus status = CastStatus::Converged;
};

class CarQueries {
public:
  virtual ~CarQueries() = default;
  virtual bool box_overlaps(const QueryBox& box, const QueryFilter& filter) const = 0;
  // `direction` has unit length; hits beyond `max_distance` are none.
  virtual std::optional<BoxCastHit> cast_box(const QueryBox& box, fw::Vec3 direction, float max_distance,
                                             const QueryFilter& filter) const = 0;
  // The distance to the first hit of a ball of `radius` moved from `centre`.
  virtual std::optional<float> cast_ball(fw::Vec3 centre, float radius, fw::Vec3 direction, float max_distance,
                                         const QueryFilter& filter) const = 0;
};

class CarGround {
public:
  virtual ~CarGround() = default;
  // The ground cell under (x, z) is loaded.
  virtual bool has_cell_at(fw::Vec3 point) const = 0;
  // That cell is loaded and the probes 5 units away along the axes pass.
  virtual bool is_clear_around(fw::Vec3 point) const = 0;
  // The ground height under the point, probing down from its height.
  virtual float height_at(fw::Vec3 point) const = 0;
  // Not in a river channel, or on a bridge deck (vehicle decks only when
  // `vehicles_only`).
  virtual bool is_dry_ground(fw::Vec3 point, bool vehicles_only) const = 0;
  virtual bool in_channel(fw::Vec3 point) const = 0;
  // "road", "grass", "paving", "water" or "earth".
  virtual std::string_view surface_at(fw::Vec3 point) const = 0;
};

}  // namespace kelvo::game::vehicle
