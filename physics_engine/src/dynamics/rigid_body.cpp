/*
 * Holds the state changes and motion arithmetic of one rigid body. Setters drop calls that would
 * change nothing, and some of them record change bits and wake the body. Mass flows one way:
 * colliders and the additional mass are summed into local_mass_properties, and update_world_mass
 * combines that sum with pose, kind and locked axes into the world centre and effective inverses.
 * Impulses, pose prediction and the speed tests read those results, so code that changes one of
 * the inputs has to call update_world_mass before they are used.
 */
#include "kelvo/physics/dynamics/rigid_body.hpp"

#include <cmath>
#include <cstring>

#include "kelvo/physics/geometry/collider.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"

namespace kelvo::physics {

namespace {

bool same_vec(Vec3 a, Vec3 b) { return a == b; }

// Byte equality of records made of floats only (no padding, which the
// sizes prove), so that -0 differs from +0 and a NaN equals itself: what
// decides a computation's bits.
static_assert(sizeof(Isometry) == 7 * sizeof(float));
// One inverse mass, three inverse inertias, three centre coordinates and four quaternion
// components make the 11 floats.
static_assert(sizeof(MassProperties) == 11 * sizeof(float));
template <class T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// 1/x, or 0 when |x| ≤ 1e-20.
float inv_or_zero(float x) { return std::fabs(x) <= 1e-20f ? 0.f : 1.f / x; }

// min(a, b) where a NaN operand yields the other one.
float min_ignoring_nan(float a, float b) {
  // With both operands NaN the result is still NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}

// Returns the error of the first component that fails. The centre and the frame may hold negative
// values, so they are only tested for being finite.
PhysicsResult check_mass_properties(const MassProperties& mp) {
  if (PhysicsResult r = check_non_negative("inv_mass", mp.inv_mass); !r) return r;
  for (int i = 0; i < 3; ++i) {
    if (PhysicsResult r = check_non_negative("inv_principal_inertia", mp.inv_principal_inertia[i]); !r) return r;
    if (PhysicsResult r = check_finite("local_com", mp.local_com[i]); !r) return r;
  }
  const Quat q = mp.principal_inertia_local_frame;
  for (const float v : {q.x, q.y, q.z, q.w})
    if (PhysicsResult r = check_finite("principal_inertia_local_frame", v); !r) return r;
  return {};
}

}  // namespace

// A plain mass and a full set of properties never compare equal, even if they describe the same
// body. The index test also guarantees that the std::get calls below cannot throw.
bool same_additional_mass(const AdditionalMassProperties& a, const AdditionalMassProperties& b) {
  if (a.index() != b.index()) return false;
  if (const float* m = std::get_if<float>(&a)) return *m == std::get<float>(b);
  return std::get<MassProperties>(a) == std::get<MassProperties>(b);
}

// Keeps the centre and the principal frame and scales the inertia in proportion to the mass. With
// a unit inverse mass of 0.5, v is 2; for mass 8 the inverse inertia is multiplied by 2 / 8 =
// 0.25.
MassProperties rescale_to_mass(const MassProperties& unit, float mass) {
  if (mass == 0.f) return MassProperties::zero();
  const float v = unit.inv_mass == 0.f ? 0.f : 1.f / unit.inv_mass;
  MassProperties out = unit;
  out.inv_mass = 1.f / mass;
  out.inv_principal_inertia = unit.inv_principal_inertia * (v / mass);
  return out;
}

// The change bit is raised only on the step from asleep to awake, but the timer restarts even for
// a body that is already awake.
void RigidBody::wake_up() {
  if (sleeping) changes |= body_changes::SLEEP_CHANGED;
  sleeping = false;
  sleep_timer = 0.f;
}

// Teleports the body and cancels a pending kinematic target. Colliders stay where they are until
// RigidBodySet::move_modified_body_colliders sees POSE_CHANGED.
void RigidBody::set_position(const Isometry& pose, bool wake) {
  if (kind == RigidBodyKind::ClusterProxy) return;
  // Both poses are compared: when only next_position differs, the call must still go on to
  // overwrite the target.
  if (pose == position && pose == next_position) return;
  changes |= body_changes::POSE_CHANGED;
  position = pose;
  next_position = pose;
  update_world_mass();
  if (wake && kind != RigidBodyKind::Fixed) wake_up();
}

// Leaves position alone; pose_change_velocity reads the motion from the gap between the two poses.
// A target equal to the current pose does not wake the body.
void RigidBody::set_next_kinematic_position(const Isometry& pose) {
  if (!is_kinematic(kind)) return;
  next_position = pose;
  if (!(pose == position)) wake_up();
}

// A body can neither become a cluster proxy nor stop being one through this call.
void RigidBody::set_body_type(RigidBodyKind k, bool wake) {
  if (k == kind || k == RigidBodyKind::ClusterProxy || kind == RigidBodyKind::ClusterProxy) return;
  changes |= body_changes::KIND_CHANGED;
  kind = k;
  if (k == RigidBodyKind::Fixed) {
    linvel = {};
    angvel = {};
  }
  // The kind decides whether the effective inverses are zero. Only those are zeroed, so a body
  // that turns dynamic again gets its mass back from local_mass_properties.
  update_world_mass();
  if (wake && k != RigidBodyKind::Fixed) wake_up();
}

// Kinds that cannot take a velocity from outside are ignored silently. Setting the velocity the
// body already has does not wake it.
void RigidBody::set_velocities(Vec3 linear, Vec3 angular, bool wake) {
  if (kind == RigidBodyKind::ClusterProxy || kind == RigidBodyKind::Fixed ||
      kind == RigidBodyKind::KinematicPositionBased)
    return;
  if (!same_vec(linear, linvel)) {
    linvel = linear;
    if (wake) wake_up();
  }
  if (!same_vec(angular, angvel)) {
    angvel = angular;
    if (wake) wake_up();
  }
}

PhysicsResult RigidBody::set_additional_mass_properties(const AdditionalMassProperties& value, bool wake) {
  // Validation comes before the first write, so a refused value leaves the body as it was.
  if (const float* m = std::get_if<float>(&value)) {
    if (PhysicsResult r = check_non_negative("additional_mass", *m); !r) return r;
  } else if (PhysicsResult r = check_mass_properties(std::get<MassProperties>(value)); !r) {
    return r;
  }
  if (additional_mass_properties && same_additional_mass(*additional_mass_properties, value)) return {};
  // The new mass is only recorded here. It reaches local_mass_properties when
  // recompute_mass_properties_from_colliders runs.
  changes |= body_changes::MASS_CHANGED;
  additional_mass_properties = value;
  if (wake && kind != RigidBodyKind::Fixed) wake_up();
  return {};
}

// On an error the old value stays. Like the three setters after it, this one neither sets a change
// bit nor wakes the body.
PhysicsResult RigidBody::set_linear_damping(float d) {
  if (PhysicsResult r = check_non_negative("linear_damping", d); !r) return r;
  linear_damping = d;
  return {};
}

PhysicsResult RigidBody::set_angular_damping(float d) {
  if (PhysicsResult r = check_non_negative("angular_damping", d); !r) return r;
  angular_damping = d;
  return {};
}

PhysicsResult RigidBody::set_soft_ccd_prediction(float d) {
  if (PhysicsResult r = check_non_negative("soft_ccd_prediction", d); !r) return r;
  soft_ccd_prediction = d;
  return {};
}

PhysicsResult RigidBody::set_extra_aabb_margin(float m) {
  if (PhysicsResult r = check_non_negative("extra_aabb_margin", m); !r) return r;
  extra_aabb_margin = m;
  return {};
}

void RigidBody::reset_internal_references() {
  // Swapping with an empty temporary also releases the storage, which clear() would keep.
  std::vector<ColliderHandle>().swap(colliders);
  island_links = IslandLinks{};
}

// Adds the collider's mass on top of the current sum, without a full recomputation. The collider's
// parent data must be set beforehand, or its offset counts as identity. A cluster proxy lists the
// collider but takes no mass from it.
void RigidBody::add_collider(ColliderHandle handle, Collider& collider) {
  changes |= body_changes::COLLIDERS_CHANGED;
  const Isometry rel = collider.parent ? collider.parent->pose_wrt_parent : Isometry::identity();
  collider.position = position * rel;
  // ccd_thickness follows the thinnest collider added so far; composite surfaces do not count
  // towards it.
  if (!collider.shape.is_null() && !collider.shape->is_composite_surface()) {
    const float t = collider.shape->ccd_thickness();
    if (t < ccd_thickness) ccd_thickness = t;  // NaN keeps the old value
  }
  colliders.push_back(handle);
  if (kind == RigidBodyKind::ClusterProxy) return;
  local_mass_properties += collider.mass_properties().transform_by(rel);
  update_world_mass();
}

// Removes the first match by moving the last handle into its place, so the list order is not
// stable. An unknown handle changes nothing and sets no bit. The mass sum is left to the next
// recomputation.
void RigidBody::remove_collider(ColliderHandle handle) {
  for (std::size_t i = 0; i < colliders.size(); ++i) {
    if (colliders[i] != handle) continue;
    changes |= body_changes::COLLIDERS_CHANGED;
    colliders[i] = colliders.back();
    colliders.pop_back();
    return;
  }
}

void RigidBody::update_world_mass() {
  if (kind == RigidBodyKind::ClusterProxy) return;
  const MassProperties& mp = local_mass_properties;
  // The outputs are a function of these inputs alone, and nothing else
  // writes them: equal bits give the results already stored.
  WorldMassInputs& memo = world_mass_inputs;
  // Any new input of the calculation must be added to this comparison and to the stores below, or
  // stale results would be kept.
  if (memo.valid && memo.kind == kind && memo.locked_axes == locked_axes && same_bits(memo.pose, position) &&
      same_bits(memo.local, mp))
    return;
  memo.pose = position;
  memo.local = mp;
  memo.kind = kind;
  memo.locked_axes = locked_axes;
  memo.valid = true;
  world_center_of_mass = position.transform_point(mp.local_com);
  effective_inv_mass = Vec3::splat(mp.inv_mass);
  // Turns principal axes into body axes and then into world axes.
  const Quat frame = position.rotation * mp.principal_inertia_local_frame;
  effective_world_inv_inertia = SymMat3::from_rotated_diagonal(frame.to_mat3(), mp.inv_principal_inertia);
  // Zero inverses act as infinite mass, so impulses and forces leave the velocities unchanged. The
  // world centre stays valid for these kinds.
  if (kind != RigidBodyKind::Dynamic) {
    effective_inv_mass = {};
    effective_world_inv_inertia = {};
    return;
  }
  SymMat3& m = effective_world_inv_inertia;
  if (locked_axes & locked_axes::TRANSLATION_X) effective_inv_mass.x = 0.f;
  if (locked_axes & locked_axes::TRANSLATION_Y) effective_inv_mass.y = 0.f;
  if (locked_axes & locked_axes::TRANSLATION_Z) effective_inv_mass.z = 0.f;
  // Clears the whole row and column of the symmetric matrix: torque about the locked axis has no
  // effect, and torque about the other axes causes no spin around it.
  if (locked_axes & locked_axes::ROTATION_X) m.m11 = m.m12 = m.m13 = 0.f;
  if (locked_axes & locked_axes::ROTATION_Y) m.m12 = m.m22 = m.m23 = 0.f;
  if (locked_axes & locked_axes::ROTATION_Z) m.m13 = m.m23 = m.m33 = 0.f;
}

// Rebuilds the mass from nothing, counting enabled colliders only, then refreshes what depends on
// it.
void RigidBody::recompute_mass_properties_from_colliders(const ColliderSet& set) {
  if (kind == RigidBodyKind::ClusterProxy) {
    update_collider_extent(set);
    return;
  }
  MassProperties total = MassProperties::zero();
  // The colliders' distribution at density 1, for a mass-only addition on
  // a body whose colliders give no mass.
  MassProperties unit = MassProperties::zero();
  const bool need_unit = additional_mass_properties && std::holds_alternative<float>(*additional_mass_properties);
  for (const ColliderHandle h : colliders) {
    const Collider* c = set.get(h);
    if (c == nullptr || !c->is_enabled()) continue;
    const Isometry rel = c->parent ? c->parent->pose_wrt_parent : Isometry::identity();
    total += c->mass_properties().transform_by(rel);
    if (need_unit && !c->shape.is_null()) unit += c->shape->mass_properties(1.f).transform_by(rel);
  }
  if (additional_mass_properties) {
    if (const MassProperties* full = std::get_if<MassProperties>(&*additional_mass_properties)) {
      total += *full;
    } else {
      const float m = std::get<float>(*additional_mass_properties);
      const float big_m = total.mass();
      if (big_m > 0.f) {
        // The added mass is spread as if the colliders had become denser. Colliders of mass 2 with
        // 6 added give a sum of 8, so the inverse mass is 0.125 and the inverse inertia is
        // multiplied by 0.25.
        const float sum = big_m + m;
        total.inv_mass = 1.f / sum;
        total.inv_principal_inertia = total.inv_principal_inertia * (big_m / sum);
      } else {
        total = rescale_to_mass(unit, m);
      }
    }
  }
  // Must be stored before the two calls below, since both read it.
  local_mass_properties = total;
  update_collider_extent(set);
  update_world_mass();
}

// Finds the radius around the local centre of mass that covers the bounding sphere of each enabled
// shape. A sphere of radius 1 whose centre is 3 away gives 4. Without shapes the result is 0,
// which update_sleep_timer treats separately.
void RigidBody::update_collider_extent(const ColliderSet& set) {
  float extent = 0.f;
  for (const ColliderHandle h : colliders) {
    const Collider* c = set.get(h);
    if (c == nullptr || !c->is_enabled() || c->shape.is_null()) continue;
    const Isometry rel = c->parent ? c->parent->pose_wrt_parent : Isometry::identity();
    const geometry::BoundingSphere s = c->shape->local_bounding_sphere();
    const float r = geometry::norm(rel.transform_point(s.center) - local_mass_properties.local_com) + s.radius;
    if (r > extent) extent = r;
  }
  bounding_radius = extent;
}

void RigidBody::update_collider_positions(ColliderSet& set, std::vector<ColliderHandle>& modified) const {
  for (const ColliderHandle h : colliders) {
    Collider* c = set.get_mut_internal(h);
    // A listed handle must name an existing collider that has a parent; anything else means the
    // two sets disagree.
    if (c == nullptr || !c->parent) fw::fatal("No element at index()");
    ColliderSet::mark_modified(h, *c, modified);
    c->position = position * c->parent->pose_wrt_parent;
    c->changes |= collider_changes::POSITION_CHANGED;
  }
}

// Linear and angular parts are tested separately, since an impulse through the centre has no
// torque. An impulse (0, 4, 0) applied 1 along x from the centre gives the torque (0, 0, 4).
void RigidBody::apply_impulse_at_point(Vec3 impulse, Point3 point, bool wake) {
  if (!is_dynamic_like()) return;
  if (!(impulse == Vec3{})) {
    linvel += geometry::component_mul(impulse, effective_inv_mass);
    if (wake) wake_up();
  }
  const Vec3 torque_impulse = geometry::cross(point - world_center_of_mass, impulse);
  if (!(torque_impulse == Vec3{})) {
    angvel += effective_world_inv_inertia * torque_impulse;
    if (wake) wake_up();
  }
}

// Gives the displacement and rotation vector between the poses; nothing is divided by a time step
// here.
std::pair<Vec3, Vec3> RigidBody::pose_change_velocity() const {
  return pose_change(position, next_position, local_mass_properties.local_com);
}

std::pair<Vec3, Vec3> pose_change(const Isometry& from, const Isometry& to, Point3 local_com) {
  // Measured at the centre of mass, so a pure turn about it gives no linear part.
  const Vec3 lin = to.transform_point(local_com) - from.transform_point(local_com);
  const Quat q = to.rotation * from.rotation.inverse();
  const Vec3 v = q.imag();
  const float n = geometry::norm(v);
  Vec3 ang;
  // n is the sine and q.w the cosine of half the angle. For a quarter turn both are about 0.707,
  // atan2 gives π/4 and doubling gives π/2. The guard avoids dividing by a vanishing length.
  if (n >= 1e-8f) ang = v / n * (2.f * std::atan2(n, q.w));
  return {lin, ang};
}

Isometry RigidBody::predict_pose(float dt) const {
  const Vec3 v = linvel + geometry::component_mul(force, effective_inv_mass) * dt;
  const Vec3 w = angvel + (effective_world_inv_inertia * torque) * dt;
  const Quat q = Quat::from_scaled_axis(w * dt);
  const Point3 c = world_center_of_mass;
  // The body turns about its centre of mass, so the offset from the centre to the origin is
  // rotated too.
  return {q * position.rotation, c + v * dt + q.rotate(position.translation - c)};
}

// Works like predict_pose, but shortens the time step so that the centre moves at most
// max_distance.
Isometry RigidBody::integrate_pose(float dt, float max_distance) const {
  const Vec3 v = linvel + geometry::component_mul(effective_inv_mass, force) * dt;
  const Vec3 w = angvel + (effective_world_inv_inertia * torque) * dt;
  const float s = geometry::norm(v);
  const float limit = max_distance * inv_or_zero(dt);
  // With an infinite max_distance and dt 0 the limit is NaN, and the speed itself is then used.
  const float clamped = min_ignoring_nan(s, limit);
  // With dt 0.5, speed 8 and max_distance 1, the limit is 2 and h is 0.5 * 2 / 8 = 0.125, a move
  // of exactly 1. The rotation uses the same h.
  const float h = dt * clamped * inv_or_zero(s);
  const Quat q = Quat::from_scaled_axis(w * h);
  const Point3 c = position.transform_point(local_mass_properties.local_com);
  return {q * position.rotation, c + v * h + q.rotate(position.translation - c)};
}

bool RigidBody::is_moving_fast(float dt, bool with_forces) const {
  Vec3 v = linvel, w = angvel;
  if (with_forces) {
    v = linvel + geometry::component_mul(force, effective_inv_mass) * dt;
    w = angvel + (effective_world_inv_inertia * torque) * dt;
  }
  const float threshold = ccd_thickness * 0.5f;
  // Bounds how far a point of the body can travel. With dt 0.1, speed 3, radius 2 and spin 1 that
  // is 0.5, which is fast for a thickness of 0.8 (threshold 0.4).
  return dt * (geometry::norm(v) + bounding_radius * geometry::norm(w)) > threshold;
}

bool RigidBody::is_moving_fast_between_poses(float dt) const {
  const Point3 com = local_mass_properties.local_com;
  const float moved = geometry::norm(next_position.transform_point(com) - position.transform_point(com));
  const Quat dq = next_position.rotation * position.rotation.inverse();
  // The imaginary part has length sin(angle / 2), so the second term is the chord travelled by a
  // point at bounding_radius.
  const float pose_dist = moved + 2.f * bounding_radius * geometry::norm(dq.imag());
  const float vel_dist = dt * (bounding_radius * geometry::norm(angvel) + geometry::norm(linvel));
  const float dist = pose_dist < vel_dist ? vel_dist : pose_dist;  // NaN keeps the pose distance
  return dist > ccd_thickness * 0.5f;
}

// Advances or resets the timer but never puts the body to sleep. The return value can differ from
// the stored one: a moving body stores 0 and returns dt.
float RigidBody::update_sleep_timer(float length_unit, float lin_sq, float ang_sq, const Isometry& pose, float dt) {
  if (sleeping) {
    sleep_timer = time_until_sleep;
    return time_until_sleep;
  }
  const float t = sleep_timer;
  bool quiet = false;
  switch (kind) {
    case RigidBodyKind::Dynamic: {
      const Isometry old = sleep_reference_pose;
      // Replaced on each call while awake, so travel covers the motion since the previous call
      // only.
      sleep_reference_pose = pose;
      bool ang_ok;
      if (bounding_radius > 0.f) {
        // Rotation already counts in the travel below, so the angular threshold only matters here
        // by its sign: a negative one prevents sleep.
        ang_ok = ang_sq < 2.4674013f && angular_threshold >= 0.f;
      } else {
        // Squares the threshold but keeps its sign: 0.5 becomes 0.25, while -1 stays -1, which no
        // squared speed is below.
        ang_ok = ang_sq < angular_threshold * std::fabs(angular_threshold);
      }
      if (ang_ok) {
        const Quat dq = old.rotation.inverse() * pose.rotation;
        const float travel =
            bounding_radius * 2.f * geometry::norm(dq.imag()) + geometry::norm(pose.translation - old.translation);
        // With length unit 1, threshold 0.4 and dt 0.1, a travel below 0.08 is quiet.
        quiet = length_unit * normalized_linear_threshold * dt > 0.5f * travel;
      }
      break;
    }
    case RigidBodyKind::ClusterProxy: {
      const float lt = length_unit * normalized_linear_threshold;
      // Squaring would hide a negative threshold, hence the separate sign test.
      quiet = normalized_linear_threshold >= 0.f && lt * lt > 0.25f * lin_sq;
      break;
    }
    case RigidBodyKind::KinematicPositionBased:
    case RigidBodyKind::KinematicVelocityBased:
      quiet = lin_sq == 0.f && ang_sq == 0.f;
      break;
    case RigidBodyKind::Fixed:
      quiet = true;
      break;
  }
  if (quiet) {
    sleep_timer = t + dt;
    return t + dt;
  }
  sleep_timer = 0.f;
  return dt;
}

}  // namespace kelvo::physics
