/*
 * Keeps a collider's shape, pose, mass source, filters and surface values, and derives mass
 * figures and bounding boxes from them on request. The mass source is one of three alternatives
 * (density, mass or full properties), and the readers convert it at call time against the current
 * shape, so nothing needs refreshing after a shape change. Setters for mass, shape, pose, groups,
 * sensor and enabled state record what they touched as bits in changes. Contact skin, friction and
 * restitution are range-checked but raise no bit.
 */
#include "kelvo/physics/geometry/collider.hpp"

#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

namespace {

// Equal settings: same tag and equal numbers (NaN never equal).
bool same_setting(const ColliderMassSetting& a, const ColliderMassSetting& b) {
  // The tags must match before the values are read, because std::get throws when b holds another
  // alternative.
  if (a.index() != b.index()) return false;
  if (const auto* d = std::get_if<ColliderDensity>(&a)) return d->value == std::get<ColliderDensity>(b).value;
  if (const auto* m = std::get_if<ColliderMass>(&a)) return m->value == std::get<ColliderMass>(b).value;
  return std::get<MassProperties>(a) == std::get<MassProperties>(b);
}

// Converts between mass and inverse mass in either direction: 4 gives 0.25, while 0 stays 0
// instead of becoming infinity.
float inv_or_zero(float x) { return x == 0.f ? 0.f : 1.f / x; }

}  // namespace

// Stops at the first value that fails and returns that error. ColliderBuilder::build runs the same
// check, so a rule added here applies to both routes.
PhysicsResult check_mass_setting(const ColliderMassSetting& s) {
  if (const auto* d = std::get_if<ColliderDensity>(&s)) return check_non_negative("density", d->value);
  if (const auto* m = std::get_if<ColliderMass>(&s)) return check_non_negative("mass", m->value);
  const MassProperties& mp = std::get<MassProperties>(s);
  if (PhysicsResult r = check_non_negative("inv_mass", mp.inv_mass); !r) return r;
  for (int i = 0; i < 3; ++i) {
    if (PhysicsResult r = check_non_negative("inv_principal_inertia", mp.inv_principal_inertia[i]); !r) return r;
    if (PhysicsResult r = check_finite("local_com", mp.local_com[i]); !r) return r;
  }
  return {};
}

namespace {
// Validates first, then compares, then writes, so a refused or equal setting leaves both the
// collider and its change bits untouched. Density 2 replaced by mass 2 still counts as a change,
// since the tags differ.
PhysicsResult apply_setting(Collider& c, ColliderMassSetting s) {
  if (PhysicsResult r = check_mass_setting(s); !r) return r;
  if (same_setting(c.mass_setting, s)) return {};
  c.changes |= collider_changes::MASS_SETTING_CHANGED;
  c.mass_setting = std::move(s);
  return {};
}
}  // namespace

PhysicsResult Collider::set_density(float d) { return apply_setting(*this, ColliderDensity{d}); }
PhysicsResult Collider::set_mass(float m) { return apply_setting(*this, ColliderMass{m}); }
PhysicsResult Collider::set_mass_properties(const MassProperties& mp) { return apply_setting(*this, mp); }

MassProperties Collider::mass_properties() const {
  if (shape.is_null()) return MassProperties::zero();
  if (const auto* d = std::get_if<ColliderDensity>(&mass_setting)) {
    if (d->value == 0.f) return MassProperties::zero();
    return shape->mass_properties(d->value);
  }
  if (const auto* m = std::get_if<ColliderMass>(&mass_setting)) {
    // The shape at unit density supplies the distribution of mass, which is then scaled to the
    // requested total.
    return rescale_to_mass(shape->mass_properties(1.f), m->value);
  }
  return std::get<MassProperties>(mass_setting);
}

// An explicit mass is returned even without a shape; a density needs one. With density 2 and a
// volume of 3, the shape reports an inverse mass of 1/6 and the result is 6.
float Collider::mass() const {
  if (const auto* m = std::get_if<ColliderMass>(&mass_setting)) return m->value;
  if (const auto* d = std::get_if<ColliderDensity>(&mass_setting)) {
    if (shape.is_null()) return 0.f;
    return inv_or_zero(shape->mass_properties(d->value).inv_mass);
  }
  return inv_or_zero(std::get<MassProperties>(mass_setting).inv_mass);
}

float Collider::volume() const {
  if (shape.is_null()) return 0.f;
  // At density 1 the mass equals the volume, so inverting the inverse mass yields it.
  return inv_or_zero(shape->mass_properties(1.f).inv_mass);
}

float Collider::density() const {
  if (const auto* d = std::get_if<ColliderDensity>(&mass_setting)) return d->value;
  // One over the volume, or 0 without a shape, which makes the density derived below 0 as well. A
  // mass of 6 in a volume of 3 gives 6 * 1/3 = 2.
  const float unit_inv = shape.is_null() ? 0.f : shape->mass_properties(1.f).inv_mass;
  if (const auto* m = std::get_if<ColliderMass>(&mass_setting)) return m->value * unit_inv;
  return unit_inv * inv_or_zero(std::get<MassProperties>(mass_setting).inv_mass);
}

void Collider::set_shape(SharedShape s) {
  changes |= collider_changes::SHAPE_CHANGED;
  shape = std::move(s);
}

// Has no effect on a collider without a parent. Only the relative pose is stored; position keeps
// its old value here.
void Collider::set_position_wrt_parent(const Isometry& pose) {
  if (!parent) return;
  changes |= collider_changes::PARENT_CHANGED;
  parent->pose_wrt_parent = pose;
}

void Collider::set_position(const Isometry& pose) {
  changes |= collider_changes::POSITION_CHANGED;
  position = pose;
}

// A shape must be set before this or compute_broad_phase_aabb is called, as both dereference it.
Aabb Collider::compute_aabb() const { return shape->world_aabb(position); }

Aabb Collider::compute_broad_phase_aabb(const IntegrationParameters& params, const RigidBodySet& bodies) const {
  // Each collider takes half the prediction distance, so two widened boxes together cover all of
  // it plus both skins. A prediction of 0.02 and a skin of 0.01 widen this box by 0.02.
  const float widen = 0.5f * params.prediction_distance() + contact_skin;
  Aabb box = shape->world_aabb(position);
  const RigidBody* body = parent ? bodies.get(parent->handle) : nullptr;
  // Without a parent, or when its handle no longer resolves, there is no body motion to allow for.
  if (body == nullptr) return box.loosened(widen);
  // A deformable collider also covers its particles' motion of the step.
  const float extra = (uses_body_margin != 0 ? body->extra_aabb_margin : 0.f) +
                      (is_deformable() ? body->soft_prediction_distance : 0.f);
  Aabb out = box.loosened(extra + widen);
  if (body->soft_ccd_prediction > 0.f) {
    const Isometry predicted = body->integrate_pose(params.dt, body->soft_ccd_prediction);
    // The collider's future pose is the body's predicted pose followed by the relative pose.
    // Merging keeps the present box covered too.
    out.merge(shape->world_aabb(predicted * parent->pose_wrt_parent).loosened(widen));
  }
  return out;
}

void Collider::set_collision_groups(const InteractionGroups& g) {
  // Equal groups return before the bit is raised, so repeating a call causes no update.
  if (collision_groups == g) return;
  changes |= collider_changes::GROUPS_CHANGED;
  collision_groups = g;
}

void Collider::set_solver_groups(const InteractionGroups& g) {
  if (solver_groups == g) return;
  changes |= collider_changes::GROUPS_CHANGED;
  solver_groups = g;
}

void Collider::set_sensor(bool s) {
  if (sensor == s) return;
  changes |= collider_changes::SENSOR_CHANGED;
  sensor = s;
}

void Collider::set_enabled(bool on) {
  const ColliderEnabled want = on ? ColliderEnabled::Enabled : ColliderEnabled::Disabled;
  if (enabled == want) return;
  // Disabling by the user overrides a parent-caused disable; enabling only
  // lifts the user's own.
  if (on && enabled == ColliderEnabled::DisabledByParent) return;
  changes |= collider_changes::ENABLED_STATE_CHANGED;
  enabled = want;
}

// A refused value leaves the old skin in place. The new one takes effect when the broad phase box
// is next computed.
PhysicsResult Collider::set_contact_skin(float skin) {
  if (PhysicsResult r = check_non_negative("contact_skin", skin); !r) return r;
  contact_skin = skin;
  return {};
}

PhysicsResult Collider::set_friction(float f) {
  if (PhysicsResult r = check_non_negative("friction", f); !r) return r;
  friction = f;
  return {};
}

PhysicsResult Collider::set_restitution(float r) {
  if (PhysicsResult res = check_non_negative("restitution", r); !res) return res;
  restitution = r;
  return {};
}

}  // namespace kelvo::physics
