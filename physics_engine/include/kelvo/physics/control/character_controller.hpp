#pragma once
// The kinematic character controller: moves a character shape that the
// solver does not simulate. Given the shape, its pose and the translation
// it wants this step, it returns the translation it may make, whether it
// stands on ground and whether it slides down a slope, and appends every
// obstacle it met to the caller's hit list. It climbs slopes up to an
// angle, slides down steeper ones, refuses walls, steps up small stairs,
// snaps down onto the ground, follows kinematic platforms it stands on and
// pushes itself out of overlaps while standing still. Everything is scene
// queries against the colliders; no constraint is made.
//
// The controller keeps no state between calls; it runs on the calling
// thread, and the sets it reads belong to the caller for the call.

#include <cstdint>
#include <optional>
#include <vector>

#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/geometry/query/query_dispatcher.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/queries/query_pipeline.hpp"

namespace kelvo::physics {

// A length in world units, or a fraction of a character dimension (the
// height for offsets, heights and snap distances, the width for the step
// width).
struct ControllerLength {
  enum class Kind : std::uint8_t { Absolute, Relative };
  Kind kind = Kind::Absolute;
  float value = 0.f;
  static constexpr ControllerLength absolute(float v) { return {Kind::Absolute, v}; }
  static constexpr ControllerLength relative(float v) { return {Kind::Relative, v}; }
  constexpr float eval(float dim) const { return kind == Kind::Absolute ? value : value * dim; }
};

struct StepSettings {
  ControllerLength max_step_height = ControllerLength::relative(0.25f);
  ControllerLength min_step_width = ControllerLength::relative(0.5f);
  bool step_on_dynamic_bodies = false;
};

struct CharacterMove {
  Vec3 translation;
  bool grounded = false;
  bool sliding_down_slope = false;
};

// One obstacle met during a move. The hit's witness 1 and normal 1 are on
// the obstacle (world space), 2 on the character.
struct CharacterHit {
  Isometry character_pos;
  ColliderHandle collider;
  Vec3 translation_applied;
  Vec3 translation_remaining;
  ShapeCastHit hit;
};

// What the controller queries: the collider tree of the broad phase, the
// sets and the caller's filter.
struct CharacterQueryContext {
  const geometry::QueryDispatcher* dispatcher = nullptr;
  const geometry::Bvh* tree = nullptr;
  const RigidBodySet* bodies = nullptr;
  const ColliderSet* colliders = nullptr;
  QueryFilter filter;
};

// The arccosine of the Abramowitz–Stegun eight-coefficient polynomial
// (formula 4.4.46); the controller's slope angles use it so that they are
// the same on every platform.
float controller_acos(float cosine);

struct CharacterDimensions {
  float height = 0.f;
  float width = 0.f;
};

struct CharacterController {
  // Gap kept between the character and obstacles; a negative one stops the
  // program ("The loosening margin must be non-negative.").
  ControllerLength offset = ControllerLength::relative(0.01f);
  std::optional<StepSettings> autostep;
  std::optional<ControllerLength> ground_snap = ControllerLength::relative(0.2f);
  Vec3 up{0.f, 1.f, 0.f};
  float max_climb_angle = 0.7853982f;
  float min_slide_angle = 0.7853982f;
  float normal_nudge = 1.0e-4f;
  bool slide = true;

  // Height along `up` and width across it of the shape's local box.
  CharacterDimensions dimensions(const Shape& shape) const;

  CharacterMove move_character(float dt, const CharacterQueryContext& ctx, const Shape& shape, const Isometry& pose,
                               Vec3 desired_translation, std::vector<CharacterHit>& hits) const;

  // Pushes the dynamic bodies near one hit along the contact normal, with
  // the character's mass; `bodies` is the mutable view of ctx.bodies.
  void push_dynamic_bodies(float dt, const CharacterQueryContext& ctx, RigidBodySet& bodies, const Shape& shape,
                           float character_mass, const CharacterHit& hit) const;

  // The steps of a move, public for the tests that pin them down.
  struct HitInfo {
    ShapeCastHit hit;
    ColliderHandle collider;
    bool is_wall = false;
    bool is_nonslip_slope = false;
  };
  HitInfo classify_hit(ColliderHandle collider, const ShapeCastHit& hit) const;
  // Pushes the character out of overlaps: at most a quarter of its height,
  // in at most four passes. Returns the push.
  Vec3 depenetrate(const CharacterQueryContext& ctx, const Shape& shape, const Isometry& pose,
                   const CharacterDimensions& dims) const;
  // True when a manifold within the offset plus 0.05 faces the character
  // from below. With `platform` given, kinematic bodies under the
  // character carry its remaining translation along.
  struct PlatformFollow {
    float dt = 0.f;
    Vec3* kinematic_push = nullptr;
    Vec3* remaining = nullptr;
  };
  bool ground_check(const CharacterQueryContext& ctx, const Shape& shape, const Isometry& pose,
                    const CharacterDimensions& dims, const PlatformFollow* platform) const;
  Vec3 slide_on_hit(const HitInfo& info, Vec3 desired_translation, Vec3 remaining, CharacterMove& result) const;
  bool try_step(const CharacterQueryContext& ctx, const Shape& shape, const Isometry& pose,
                const CharacterDimensions& dims, const HitInfo& info, Vec3& remaining, CharacterMove& result) const;
  void snap_down(const CharacterQueryContext& ctx, const Shape& shape, const Isometry& pose,
                 const CharacterDimensions& dims, CharacterMove& result) const;

  // The angle between `up` and n with controller_acos.
  float angle_to_up(Vec3 n) const;
};

}  // namespace kelvo::physics
