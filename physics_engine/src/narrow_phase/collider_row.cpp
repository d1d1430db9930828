#include "kelvo/physics/narrow_phase/collider_row.hpp"

#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

void fill_collider_row(ColliderRow& r, ColliderHandle h, const Collider& c, const RigidBodySet& bodies,
                       const std::vector<std::uint8_t>& active_mask, std::uint32_t stamp) {
  // Every member written once, in place: the table is refilled each pass.
  r.position = c.position;
  r.handle = h;
  r.stamp = stamp;
  r.collider = &c;
  r.collision_groups = c.collision_groups;
  r.solver_groups = c.solver_groups;
  r.changes = c.changes;
  r.active_hooks = c.active_hooks;
  r.active_events = c.active_events;
  r.contact_skin = c.contact_skin;
  r.friction = c.friction;
  r.restitution = c.restitution;
  r.active_collision_types = c.active_collision_types;
  r.friction_rule = c.friction_combine_rule;
  r.restitution_rule = c.restitution_combine_rule;
  std::uint8_t flags = c.is_deformable() ? collider_row::DEFORMABLE : 0;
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
  r.body = nullptr;
  r.parent = RigidBodyHandle::invalid();
  r.body_rotation = Quat{};
  r.body_center = {};
  r.type_code = 1;
  r.dominance = 128;
  if (c.parent) {
    flags |= collider_row::HAS_PARENT;
    r.parent = c.parent->handle;
    if (r.parent.index < active_mask.size() && active_mask[r.parent.index] != 0) flags |= collider_row::PARENT_MARKED;
    if (const RigidBody* b = bodies.get(r.parent)) {
      r.body = b;
      r.body_rotation = b->position.rotation;
      r.body_center = b->world_center_of_mass;
      r.type_code = static_cast<std::uint8_t>(collision_kind_code(b));
      r.dominance = b->is_fixed() ? 128 : b->dominance_group;
      if (b->is_dynamic_like() && !b->sleeping) flags |= collider_row::AWAKE_DYNAMIC;
      if (b->soft_ccd_prediction > 0.f) flags |= collider_row::SOFT_CCD;
    }
  }
  r.flags = flags;
}

}  // namespace kelvo::physics
