#pragma once
// The ray-cast vehicle: one dynamic chassis carried by wheels that exist
// only as suspension rays. Each wheel casts a ray from its mounting point
// along the suspension, turns the hit into a spring-damper force and adds
// rolling, braking, driving and side friction as impulses on the chassis at
// the contact point. Wheels have no bodies or colliders of their own.
//
// The owner sets steering, engine force and brake before each update and
// keeps the bounds sane: a negative brake or suspension travel would empty
// a clamp range, so the bridge refuses such settings before they get here.

#include <cstdint>
#include <optional>
#include <vector>

#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/geometry/query/query_dispatcher.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/queries/query_pipeline.hpp"

namespace kelvo::physics {

struct WheelTuning {
  float suspension_stiffness = 5.88f;
  float suspension_compression = 0.83f;
  float suspension_damping = 0.88f;
  float max_suspension_travel = 5.0f;
  float side_friction_stiffness = 1.0f;
  float friction_slip = 10.5f;
  float max_suspension_force = 6000.0f;
};

inline constexpr float WHEEL_ROLL_INFLUENCE = 0.1f;

struct Wheel {
  // Ray result.
  std::optional<ColliderHandle> ground_collider;
  Vec3 contact_normal;
  Point3 contact_point;
  float suspension_length = 0.f;
  Point3 hard_point;
  bool is_in_contact = false;
  // World frame.
  Point3 center;
  Vec3 suspension_direction;
  Vec3 axle_direction;
  // Chassis frame.
  Point3 chassis_connection_point;
  Vec3 direction;
  Vec3 axle;
  // Settings.
  float suspension_rest_length = 0.f;
  float max_suspension_travel = 0.f;
  float radius = 0.f;
  float suspension_stiffness = 0.f;
  float suspension_compression = 0.f;
  float suspension_damping = 0.f;
  float friction_slip = 0.f;
  float side_friction_stiffness = 0.f;
  float max_suspension_force = 0.f;
  // State.
  float rotation = 0.f;
  float delta_rotation = 0.f;
  float roll_influence = WHEEL_ROLL_INFLUENCE;
  // Inputs.
  float steering = 0.f;
  float engine_force = 0.f;
  float brake = 0.f;
  // Outputs.
  float forward_impulse = 0.f;
  float side_impulse = 0.f;
  float clipped_inv_contact_dot_suspension = 0.f;
  float suspension_relative_velocity = 0.f;
  float suspension_force = 0.f;
  float skid_info = 0.f;
};

struct VehicleQueryContext {
  const geometry::QueryDispatcher* dispatcher = nullptr;
  const geometry::Bvh* tree = nullptr;
  RigidBodySet* bodies = nullptr;
  const ColliderSet* colliders = nullptr;
  QueryFilter filter;
};

class RayCastVehicleController {
public:
  explicit RayCastVehicleController(RigidBodyHandle chassis) : chassis(chassis) {}

  Wheel& add_wheel(Point3 chassis_connection_point, Vec3 direction, Vec3 axle, float suspension_rest_length,
                   float radius, const WheelTuning& tuning);
  // Stops with "No element at index" when the chassis or a ground collider
  // no longer resolves.
  void update(float dt, const VehicleQueryContext& ctx);

  std::vector<Wheel> wheels;
  std::vector<Vec3> forward_directions;
  std::vector<Vec3> axle_directions;
  RigidBodyHandle chassis;
  std::uint8_t index_up_axis = 1;
  std::uint8_t index_forward_axis = 0;
  float current_vehicle_speed = 0.f;
};

}  // namespace kelvo::physics
