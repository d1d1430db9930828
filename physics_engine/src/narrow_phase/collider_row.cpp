#include "kelvo/physics/narrow_phase/collider_row.hpp"

#include <bit>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

namespace {

// Coefficients compare by their bits: -0 and +0, or two NaNs, can combine
// to different bits, so equal values are not enough.
template <class T>
bool same_bits(const T& a, const T& b) {
  return a == b;
}
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Whether `field` held other bits than `value`, then `value` written to it.
template <class T>
bool differs_then_set(T& field, const T& value) {
  const bool differs = !same_bits(field, value);
  field = value;
  return differs;
}

}  // namespace

void fill_collider_row(ColliderRow& r, ColliderHandle h, const Collider& c, const RigidBodySet& bodies,
                       const std::vector<std::uint8_t>& active_mask, std::uint32_t stamp) {
  // Every member written once, in place: the table is refilled each pass.
  // What a pair's kept verdicts read is compared with the previous fill's
  // bits on the way.
  bool rules_differ = r.rules_version == 0;
  rules_differ |= differs_then_set(r.handle, h);
  r.position = c.position;
  r.stamp = stamp;
  r.collider = &c;
  rules_differ |= differs_then_set(r.collision_groups, c.collision_groups);
  rules_differ |= differs_then_set(r.solver_groups, c.solver_groups);
  r.changes = c.changes;
  rules_differ |= differs_then_set(r.active_hooks, c.active_hooks);
  r.active_events = c.active_events;
  r.contact_skin = c.contact_skin;
  rules_differ |= differs_then_set(r.friction, c.friction);
  rules_differ |= differs_then_set(r.restitution, c.restitution);
  rules_differ |= differs_then_set(r.active_collision_types, c.active_collision_types);
  rules_differ |= differs_then_set(r.friction_rule, c.friction_combine_rule);
  rules_differ |= differs_then_set(r.restitution_rule, c.restitution_combine_rule);
  std::uint16_t flags = c.is_deformable() ? collider_row::DEFORMABLE : 0;
  if (collider_row::changes_stir(c)) flags |= collider_row::STIRRED;
  if (collider_row::forbids_recycling(c)) flags |= collider_row::NO_RECYCLE;
  r.shape = nullptr;
  r.half_extents = {};
  if (!c.shape.is_null()) {
    const geometry::Shape& s = c.shape.get();
    r.shape = &s;
    if (const geometry::Cuboid* box = s.as<geometry::Cuboid>()) {
      flags |= collider_row::CUBOID;
      r.half_extents = box->half_extents;
    } else if (s.type() == geometry::ShapeType::Compound || s.is_composite_surface()) {
      flags |= collider_row::COMPOSITE;
    }
  }
  const RigidBody* body = nullptr;
  std::optional<RigidBodyHandle> parent;
  r.body_rotation = Quat{};
  r.body_center = {};
  std::uint8_t type_code = 1;
  std::int16_t dominance = 128;
  if (c.parent) {
    parent = c.parent->handle;
    if (parent->index < active_mask.size() && active_mask[parent->index] != 0)
      flags |= collider_row::PARENT_MARKED | collider_row::STIRRED;
    if (const RigidBody* b = bodies.get(*parent)) {
      body = b;
      r.body_rotation = b->position.rotation;
      r.body_center = b->world_center_of_mass;
      type_code = static_cast<std::uint8_t>(collision_kind_code(b));
      dominance = b->is_fixed() ? 128 : b->dominance_group;
      if (b->is_dynamic_like() && !b->sleeping) flags |= collider_row::AWAKE_DYNAMIC;
      if (b->soft_ccd_prediction > 0.f) flags |= collider_row::SOFT_CCD;
    }
  }
  rules_differ |= differs_then_set(r.body, body);
  rules_differ |= differs_then_set(r.parent, parent);
  rules_differ |= differs_then_set(r.type_code, type_code);
  rules_differ |= differs_then_set(r.dominance, dominance);
  // The activity and gate bits change from pass to pass and no verdict
  // reads them.
  constexpr std::uint16_t ACTIVITY = collider_row::PARENT_MARKED | collider_row::AWAKE_DYNAMIC |
                                     collider_row::STIRRED | collider_row::NO_RECYCLE;
  rules_differ |= ((r.flags ^ flags) & ~ACTIVITY) != 0;
  r.flags = flags;
  if (rules_differ && ++r.rules_version == 0) r.rules_version = 1;
}

}  // namespace kelvo::physics
