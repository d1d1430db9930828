#pragma once
// Every frame's character motion: the avatar mirrors the player (place,
// facing, look, knock-down, jump, seat, walking speed, visibility) and the
// pedestrians walk their routes back and forth, step around the player and
// nearby peers, are knocked down by a fast car and show only near the
// player. The system also writes the read-outs of `Wardrobe` the HUD shows.
//
// The rules are plain functions over plain inputs so that they can be
// tested without a world; `move_characters` gathers those inputs.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"
#include "kelvo/digitaltwin/hair/wardrobe_hair.hpp"
#include "kelvo/digitaltwin/hair_physics/settings.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/wardrobe_instance.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/engine/physics/physics_components.hpp"
#include "kelvo/engine/physics/queries.hpp"
#include "kelvo/game/characters/roster.hpp"
#include "kelvo/game/characters/wardrobe.hpp"
#include "kelvo/game/network/peers.hpp"
#include "kelvo/game/scenery/venue_room.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/vehicle/player_control.hpp"
#include "kelvo/game/weapons/weapon_range.hpp"
#include "kelvo/game/world/city_ground.hpp"

namespace kelvo::game::characters {

inline constexpr float KNOCKDOWN_SECONDS = 3.4f;
inline constexpr float SHOW_DISTANCE = 55.0f;
inline constexpr float ECO_SHOW_DISTANCE = 28.0f;

// atan2(sin a, cos a): the angle in (-pi, pi].
float wrap_angle(float a);
// The forward tilt of a knock-down with `k` seconds left.
float knockdown_tilt(float k);
// "Jump", "Sprint", "Run", "Walk" or "Idle".
const char* gait_label(float speed, bool jumped, bool driving);

struct AvatarYawInputs {
  float dt = 0.0f;
  float speed = 0.0f;  // horizontal speed of the player
  fw::Vec2 velocity{};  // (x, z)
  bool driving = false;
  bool survival = false;
  bool range_active = false;
  std::uint8_t view = 0;  // the wardrobe's character view
  std::uint8_t combat_view = 0;
  float view_yaw = 0.0f;
};
float next_avatar_yaw(float yaw, const AvatarYawInputs& in);

struct AvatarShowInputs {
  bool driving = false;
  bool car_present = false;
  bool car_ready = false;
  bool in_venue = false;
  bool range_active = false;
  float range_transition = 0.0f;
  bool survival = false;
  std::uint8_t view = 0;
};
bool avatar_shown(const AvatarShowInputs& in);

// The avatar's move over an obstacle: a jump taken at running speed or
// faster (`speed` at take-off at least RUN_TAKE_OFF m/s, the "Run" label's
// threshold) starts the 1.65 s traversal instead of a plain jump; a running
// one advances by `dt` and ends (state 0) once its timeline is done. A jump
// at walking speed, or while one runs, changes nothing. `side` alternates
// the leading foot from one traversal to the next.
inline constexpr float RUN_TAKE_OFF = 2.225f;
digitaltwin::scan_character::ScanTraversal next_traversal(const digitaltwin::scan_character::ScanTraversal& now,
                                                          bool take_off, float speed, float dt);

// Whether a pedestrian is shown (the 3D distance cut included).
bool pedestrian_shown(bool survival, std::uint8_t tier, float horizontal, float distance, bool avatar_ready);

// One pedestrian frame's world: the player, the car and what blocks steps.
struct PedestrianWorld {
  float dt = 0.0f;
  fw::Vec3 player{};
  bool driving = false;
  float car_yaw = 0.0f;
  float forward_speed = 0.0f;
  std::span<const fw::Vec2> obstacles{};  // peers and, on foot, the player
  // Whether a ball of radius 0.3 cast from `from` along the unit `direction`
  // for `length` meets a collider; null: nothing blocks.
  std::function<bool(fw::Vec3 from, fw::Vec3 direction, float length)> blocked{};
};

struct PedestrianStep {
  fw::Vec3 position{};
  fw::Vec2 step{};
  float speed = 0.0f;
  bool in_car_box = false;
};

// Moves `c` (phase, knock-down, yaw, side) and its position one frame.
PedestrianStep step_pedestrian(Character& c, fw::Vec3 position, const PedestrianWorld& world);

using CharacterItem =
    std::tuple<fw::Mut<Character>, fw::Mut<fw::Visibility>, fw::Mut<fw::Transform>,
               fw::Mut<digitaltwin::scan_character::ScanLocomotion>, fw::Mut<digitaltwin::scan_character::ScanCharacter>,
               fw::Mut<apparel::WardrobeOutfit>, const digitaltwin::scan_character::CharacterAssetStatus&,
               const apparel::WardrobeStatus&, fw::Mut<digitaltwin::hair::WardrobeHair>,
               fw::Mut<digitaltwin::scan_character::ScanFace>,
               fw::Mut<digitaltwin::hair::hair_physics::HairPhysicsSettings>,
               fw::Mut<digitaltwin::scan_character::ScanJumpProgress>, fw::Mut<digitaltwin::scan_character::ScanSeated>,
               fw::Mut<digitaltwin::scan_character::ScanTraversal>,
               fw::Option<const digitaltwin::hair::hair_physics::HairGuideRest&>, fw::Option<const digitaltwin::hair::hair_physics::HairGuideMotion&>,
               fw::Option<const digitaltwin::hair::WardrobePerfStatus&>>;

void move_characters(fw::Res<fw::Time<>> time, fw::Option<fw::Res<VenueRoom>> venue,
                     fw::Option<fw::Res<fw::Time<fw::Fixed>>> fixed, fw::Res<vehicle::Drive> drive,
                     fw::Option<fw::Res<weapons::WeaponRange>> range, fw::Res<ViewFocus> focus,
                     fw::Query<const vehicle::BodyPose&, fw::With<engine::CharacterMotion>> walker,
                     fw::Option<fw::Res<engine::DynamicQualityController>> quality,
                     fw::Option<fw::Res<world::CityGround>> ground, engine::PhysicsQueries physics,
                     fw::Option<fw::Res<network::Peers>> peers, fw::ResMut<Wardrobe> wardrobe,
                     fw::Query<CharacterItem> characters);

}  // namespace kelvo::game::characters
