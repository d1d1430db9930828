// The sync towards the engine: components created, changed or removed since
// the last sync become engine bodies, colliders, joints and soft bodies.

#include "kelvo/physics/bridge/bridge.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "fw/core/log.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/messages.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/propagation.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"

#include "sync_state.hpp"

namespace kelvo::physics::bridge {

using namespace sync_detail;

namespace {

// Mirrors the ECS physics components into engine objects, one run per sync. The run picks a full
// walk or one limited to changes, then in both cases removes stale objects, syncs bodies, then
// colliders, then impulses, since a collider needs its body to attach to and an impulse needs the
// mass its colliders give. Joints, vehicles and PID controllers follow per context, once the
// bodies they refer to exist. The maps in PhysicsContext from entity to handle and record are the
// shared state: an entity missing there is made, one found there is compared with its record and
// updated.
struct Sync {
  fw::World& world;
  fw::Entity default_entity;
  SyncUpkeep& up;
  // Incremental: the body pass records what it made and the riders it
  // took off removed bodies, for the collider pass.
  bool tracking = false;

  // Gives the null entity when the link points at something that is not a context. Callers test
  // for that before calling context(), and the gone checks treat it as having left.
  fw::Entity resolve(fw::Entity e) const { return context_entity_of(world, e, default_entity); }

  // The entity must hold a PhysicsContext, because the result of get_mut is used unchecked. Change
  // detection is bypassed so that the sync's own bookkeeping does not mark the context as changed.
  PhysicsContext& context(fw::Entity c) { return world.get_mut<PhysicsContext>(c)->bypass_change_detection(); }

  // Does nothing for an entity without a collider in this context, so a rider already taken off by
  // remove_body can be passed again.
  void remove_collider(PhysicsContext& ctx, fw::Entity e) {
    const auto it = ctx.entity_to_collider.find(e);
    if (it == ctx.entity_to_collider.end()) return;
    PhysicsWorld& w = *ctx.world;
    (void)w.colliders.remove(it->second, &w.islands, w.bodies, true);
    ctx.entity_to_collider.erase(it);
    ctx.colliders.erase(e);
    // The maps can outlive the entity: after a despawn the engine object is still removed, but
    // there is no component left to take off.
    if (world.is_alive(e) && world.contains<ColliderHandleComponent>(e)) world.remove<ColliderHandleComponent>(e);
  }

  void remove_body(PhysicsContext& ctx, fw::Entity e) {
    const auto it = ctx.entity_to_body.find(e);
    if (it == ctx.entity_to_body.end()) return;
    // Colliders of any entity riding this body go first; the collider pass
    // makes them again on their new nearest body (or parentless).
    std::vector<fw::Entity> riders;
    // Riders are gathered before any is removed, because remove_collider erases from the map being
    // walked. They go into a local list since up.gone is the list the callers are iterating while
    // they call this.
    for (const auto& [ce, rec] : ctx.colliders)
      if (rec.attached && rec.body_entity == e) riders.push_back(ce);
    // Entity order makes the removal order independent of how the map happens to iterate.
    std::sort(riders.begin(), riders.end());
    for (fw::Entity ce : riders) remove_collider(ctx, ce);
    // A rider may have no change of its own, so run_changed would not find it. A full sync visits
    // every collider anyway and leaves tracking off.
    if (tracking) up.riders.insert(up.riders.end(), riders.begin(), riders.end());
    PhysicsWorld& w = *ctx.world;
    (void)w.bodies.remove(it->second, &w.islands, w.colliders, &w.impulse_joints, &w.multibody_joints, &w.soft_bodies,
                          false);
    ctx.entity_to_body.erase(it);
    ctx.bodies.erase(e);
    if (world.is_alive(e) && world.contains<BodyHandle>(e)) world.remove<BodyHandle>(e);
  }

  // The context test also catches a move: an entity relinked from context A to B is gone as far as
  // A is concerned, although it still has its shape.
  bool collider_gone(fw::Entity e, fw::Entity c) const {
    return !world.is_alive(e) || !world.contains<ColliderShape>(e) || resolve(e) != c;
  }
  bool body_gone(fw::Entity e, fw::Entity c) const {
    return !world.is_alive(e) || !world.contains<BodyType>(e) || resolve(e) != c;
  }

  // Checks every mapped entity of the context, collecting first and removing after so that no map
  // is changed while it is walked. Colliders go before bodies; what still rides a removed body is
  // then handled by remove_body.
  void removals(fw::Entity c) {
    PhysicsContext& ctx = context(c);
    std::vector<fw::Entity>& gone = up.gone;
    gone.clear();
    for (const auto& [e, h] : ctx.entity_to_collider)
      if (collider_gone(e, c)) gone.push_back(e);
    std::sort(gone.begin(), gone.end());
    for (fw::Entity e : gone) remove_collider(ctx, e);
    gone.clear();
    for (const auto& [e, h] : ctx.entity_to_body)
      if (body_gone(e, c)) gone.push_back(e);
    std::sort(gone.begin(), gone.end());
    for (fw::Entity e : gone) remove_body(ctx, e);
  }

  // The same for the entities that may have left (`candidates`, sorted by
  // entity): only they can have lost a component or their context.
  void removals_of(fw::Entity c, const std::vector<fw::Entity>& candidates) {
    PhysicsContext& ctx = context(c);
    std::vector<fw::Entity>& gone = up.gone;
    gone.clear();
    // The map lookup comes first, so candidates that belong to another context, or never had a
    // collider, are skipped cheaply.
    for (fw::Entity e : candidates)
      if (ctx.entity_to_collider.count(e) != 0 && collider_gone(e, c)) gone.push_back(e);
    for (fw::Entity e : gone) remove_collider(ctx, e);
    gone.clear();
    for (fw::Entity e : candidates)
      if (ctx.entity_to_body.count(e) != 0 && body_gone(e, c)) gone.push_back(e);
    for (fw::Entity e : gone) remove_body(ctx, e);
  }

  // Builds the engine body from whatever optional components exist, leaving the builder's defaults
  // for the rest. If the build is refused, nothing is recorded, so the entity still counts as
  // having no body and is tried again the next time it is visited.
  void make_body(PhysicsContext& ctx, fw::Entity e, BodyKind kind) {
    RigidBodyBuilder b = RigidBodyBuilder::of_kind(engine_kind(kind));
    // Only rotation and translation reach the body; pose_of drops the scale.
    b.pose = pose_of(global_of(world, e));
    if (const auto* v = world.get<Velocity>(e)) {
      b.linvel = v->linear;
      b.angvel = v->angular;
    }
    if (const auto* d = world.get<Damping>(e)) {
      b.linear_damping = d->linear;
      b.angular_damping = d->angular;
    }
    if (const auto* m = world.get<AdditionalMass>(e)) b.additional_mass_properties = m->mass;
    if (const auto* c = world.get<Ccd>(e)) b.ccd_enabled = c->enabled;
    if (const auto* x = world.get<ExtraSolverIterations>(e)) b.additional_solver_iterations = x->count;
    if (const auto* s = world.get<Sleeping>(e)) {
      b.can_sleep = s->can_sleep;
      // A body that may not sleep starts awake: sleeping = true with can_sleep = false gives
      // false.
      b.sleeping = s->sleeping && s->can_sleep;
    }
    b.user_data = user_data_of(e);
    auto body = b.build();
    if (!body) {
      FW_WARN_F(LOG_TARGET, {{"entity", fw::to_string(e)}}, "rigid body refused: {}", to_string(body.error()));
      return;
    }
    const RigidBodyHandle h = ctx.world->bodies.insert(std::move(*body));
    ctx.entity_to_body[e] = h;
    BodyRecord rec;
    rec.kind = kind;
    // Records what the components held at creation. Without this, the next update_body would see a
    // difference and push the same pose and velocity into the body again, over whatever the
    // simulation had done since.
    if (const auto* t = world.get<fw::Transform>(e)) rec.written_transform = *t;
    rec.written_parent = parent_global_of(world, e);
    rec.written = true;
    if (const auto* v = world.get<Velocity>(e)) rec.written_velocity = *v;
    ctx.bodies[e] = rec;
    // Inserting a component can move the entity's row, so this comes after the last use of
    // pointers into its components.
    world.insert(e, BodyHandle{h});
    if (tracking) up.made_bodies.push_back(e);
  }

  // Expects a body already mapped for e, as sync_body checks; the map's operator[] would otherwise
  // create an empty entry. Each setting is compared first, so a visit caused by one changed
  // component leaves the others in the engine alone.
  void update_body(PhysicsContext& ctx, fw::Entity e, BodyKind kind) {
    BodyRecord& rec = ctx.bodies[e];
    RigidBody* b = ctx.world->bodies.get_mut(ctx.entity_to_body[e]);
    if (b == nullptr) return;
    if (rec.kind != kind) {
      b->set_body_type(engine_kind(kind), true);
      rec.kind = kind;
    }
    // The game moved the entity or one of its ancestors: the body follows.
    // Only entities whose own or global transform changed get here (or
    // every entity in a full sync), so an unmoved hierarchy costs nothing.
    const fw::Transform* t = world.get<fw::Transform>(e);
    const fw::GlobalTransform parent = parent_global_of(world, e);
    // The parent is compared as well because a child's own Transform stays equal when only its
    // ancestor moves. If the parent goes from x = 5 to x = 6, the local transforms match but the
    // parents differ, and the body takes the new global pose. The comparison is exact, so a
    // recorded value must be stored unrounded.
    if (t != nullptr && (!same_transform(*t, rec.written_transform) || !(parent == rec.written_parent))) {
      const Isometry pose = pose_of(global_of(world, e));
      // A position-based body gets a target for the coming step, while other kinds are placed at
      // the pose at once.
      if (kind == BodyKind::KinematicPositionBased) {
        b->set_next_kinematic_position(pose);
      } else {
        b->set_position(pose, true);
      }
      rec.written_transform = *t;
      rec.written_parent = parent;
    }
    // Compared with the recorded velocity, not the body's current one: the body's changes during
    // simulation, and a component nobody touched must not undo that.
    if (const auto* v = world.get<Velocity>(e); v != nullptr && !(*v == rec.written_velocity)) {
      b->set_velocities(v->linear, v->angular, true);
      rec.written_velocity = *v;
    }
    // Write-back mirrors the sleep state into the component: an awake
    // state there while the body sleeps is a request to wake it.
    if (const auto* s = world.get<Sleeping>(e); s != nullptr && !s->sleeping && b->sleeping) b->wake_up();
    if (const auto* d = world.get<Damping>(e)) {
      if (b->linear_damping != d->linear) (void)b->set_linear_damping(d->linear);
      if (b->angular_damping != d->angular) (void)b->set_angular_damping(d->angular);
    }
    if (const auto* c = world.get<Ccd>(e); c != nullptr && b->ccd_enabled != c->enabled) b->ccd_enabled = c->enabled;
    if (const auto* x = world.get<ExtraSolverIterations>(e); x != nullptr && b->additional_solver_iterations != x->count)
      b->additional_solver_iterations = x->count;
    if (const auto* m = world.get<AdditionalMass>(e)) {
      const AdditionalMassProperties want = m->mass;
      if (!b->additional_mass_properties || !same_additional_mass(*b->additional_mass_properties, want))
        (void)b->set_additional_mass_properties(want, true);
    }
  }

  // Consumes the component: the value is copied out, the component reset to zero, and the impulse
  // applied once.
  void apply_impulse(PhysicsContext& ctx, fw::Entity e) {
    auto imp = world.get_mut<ExternalImpulse>(e);
    if (!imp) return;
    const ExternalImpulse value = **imp;
    // Returning before the write matters. The reset below marks the component as changed, so the
    // next sync looks at it again, finds zero here and stops instead of marking it anew every
    // sync.
    if (value.impulse == Vec3{} && value.torque_impulse == Vec3{}) return;
    // The reset comes before the kind check, so an impulse on a body that is not dynamic is
    // dropped and does not fire later if the body becomes dynamic.
    imp->write() = ExternalImpulse{};
    RigidBody* b = ctx.world->bodies.get_mut(ctx.entity_to_body[e]);
    if (b == nullptr || b->kind != RigidBodyKind::Dynamic) return;
    // A body made in this sync has no mass from its colliders yet.
    b->recompute_mass_properties_from_colliders(ctx.world->colliders);
    // The lines below read the world-space centre of mass and inverse inertia, which must follow
    // the mass just recomputed.
    b->update_world_mass();
    // Applied at the centre of mass, the linear part causes no spin: an impulse of 10 on a mass of
    // 2 adds 5 to the speed. Spin comes only from the torque impulse on the next line.
    b->apply_impulse_at_point(value.impulse, b->world_center_of_mass, true);
    b->angvel += b->effective_world_inv_inertia * value.torque_impulse;
  }

  // The nearest of e and its ancestors with a body in the context.
  fw::Entity body_entity_for(const PhysicsContext& ctx, fw::Entity e) const {
    fw::Entity cur = e;
    // The bound ends the walk even if the parent links form a loop; the collider then counts as
    // having no body.
    for (int depth = 0; depth < 1024; ++depth) {
      if (ctx.entity_to_body.count(cur) != 0) return cur;
      const auto* parent = world.get<fw::ChildOf>(cur);
      if (parent == nullptr) return {};
      cur = parent->parent;
    }
    return {};
  }

  // Gives the pose in the frame the engine expects: world space without a body, otherwise relative
  // to the body. With no rotation, a body at x = 5 and a collider at x = 7 give a local x of 2. A
  // collider on the body's own entity is identity by definition, which avoids rounding from
  // inverting its own pose.
  Isometry collider_pose(fw::Entity e, fw::Entity body_e) const {
    const Isometry global = pose_of(global_of(world, e));
    if (body_e == fw::Entity{}) return global;
    if (body_e == e) return Isometry::identity();
    return inv_mul(pose_of(global_of(world, body_e)), global);
  }

  void make_collider(PhysicsContext& ctx, fw::Entity e, fw::Entity body_e, const Isometry& pose) {
    const ColliderShape& shape = *world.get<ColliderShape>(e);
    // A null shape is not an error: the entity simply has no collider until a later visit finds a
    // shape.
    if (shape.shape.is_null()) return;
    ColliderBuilder b = ColliderBuilder::with_shape(shape.shape);
    b.position = pose;
    b.collision_groups = groups_of(world, e);
    if (const auto* f = world.get<Friction>(e)) b.friction = f->coefficient;
    if (const auto* r = world.get<Restitution>(e)) b.restitution = r->coefficient;
    if (const auto* m = world.get<ColliderMass>(e)) b.mass_source = physics::ColliderMass{m->mass};
    if (const auto* ev = world.get<ActiveEvents>(e)) b.active_events = ev->flags;
    b.enabled = !world.contains<ColliderDisabled>(e);
    b.friction_combine_rule = CoefficientCombineRule::Average;
    b.restitution_combine_rule = CoefficientCombineRule::Average;
    // Lets code holding only an engine collider find the entity again, as the query predicate and
    // the vehicles' ground lookup do.
    b.user_data = user_data_of(e);
    auto collider = b.build();
    if (!collider) {
      FW_WARN_F(LOG_TARGET, {{"entity", fw::to_string(e)}}, "collider refused: {}", to_string(collider.error()));
      return;
    }
    PhysicsWorld& w = *ctx.world;
    ColliderHandle h;
    // The body must be in entity_to_body, since at() is used; body_entity_for returns only such
    // entities. The same choice decided whether pose is local or world, so the two have to agree.
    if (body_e != fw::Entity{}) {
      auto attached = w.colliders.insert_attached(std::move(*collider), ctx.entity_to_body.at(body_e), w.bodies);
      if (!attached) return;
      h = *attached;
    } else {
      h = w.colliders.insert(std::move(*collider));
    }
    ctx.entity_to_collider[e] = h;
    // Pose and shape are kept for update_collider to compare against, and the body entity for
    // noticing a change of parent. This must precede the insert below, which can move the row that
    // shape refers to.
    ctx.colliders[e] = ColliderRecord{body_e, body_e != fw::Entity{}, pose, shape.shape};
    world.insert(e, ColliderHandleComponent{h});
  }

  // Changes the collider in place and relies on its body being the same as when it was made;
  // sync_collider replaces it otherwise.
  void update_collider(PhysicsContext& ctx, fw::Entity e, const Isometry& pose) {
    ColliderRecord& rec = ctx.colliders[e];
    Collider* c = ctx.world->colliders.get_mut(ctx.entity_to_collider[e]);
    if (c == nullptr) return;
    if (!same_pose(rec.pose, pose)) {
      if (rec.attached) {
        c->set_position_wrt_parent(pose);
      } else {
        c->set_position(pose);
      }
      rec.pose = pose;
    }
    const ColliderShape& shape = *world.get<ColliderShape>(e);
    // Shapes are compared by pointer, which costs the same for a large mesh as for a ball. A
    // distinct shape object with equal contents is therefore set again. A null shape leaves the
    // previous one in place.
    if (!shape.shape.is_null() && !rec.shape.ptr_eq(shape.shape)) {
      c->set_shape(shape.shape);
      rec.shape = shape.shape;
    }
    const InteractionGroups g = groups_of(world, e);
    if (!(c->collision_groups == g)) c->set_collision_groups(g);
    if (const auto* f = world.get<Friction>(e); f != nullptr && c->friction != f->coefficient)
      (void)c->set_friction(f->coefficient);
    if (const auto* r = world.get<Restitution>(e); r != nullptr && c->restitution != r->coefficient)
      (void)c->set_restitution(r->coefficient);
    // Only the user's own switch: a collider off because its body is
    // disabled stays off until the body is enabled.
    const bool off = world.contains<ColliderDisabled>(e);
    if (off != (c->enabled == ColliderEnabled::Disabled)) c->set_enabled(!off);
  }

  void remove_joint(PhysicsContext& ctx, fw::Entity e) {
    const auto it = ctx.joints.find(e);
    if (it == ctx.joints.end()) return;
    (void)ctx.world->impulse_joints.remove(it->second.handle, true);
    ctx.joints.erase(it);
    if (world.is_alive(e) && world.contains<JointHandleComponent>(e)) world.remove<JointHandleComponent>(e);
  }

  // Looks at all joints on every sync rather than only at changed ones, so a joint whose parent
  // body appears later is picked up without any change to the joint itself.
  void sync_joints(fw::Entity c) {
    PhysicsContext& ctx = context(c);
    std::vector<fw::Entity>& gone = up.gone;
    gone.clear();
    for (const auto& [e, rec] : ctx.joints) {
      const ImpulseJointComponent* j = world.is_alive(e) ? world.get<ImpulseJointComponent>(e) : nullptr;
      // A body removal takes its joints with it: the handle is then stale.
      if (j == nullptr || resolve(e) != c || j->parent != rec.parent || !ctx.world->impulse_joints.contains(rec.handle) ||
          ctx.entity_to_body.count(e) == 0 || ctx.entity_to_body.count(rec.parent) == 0)
        gone.push_back(e);
    }
    std::sort(gone.begin(), gone.end());
    for (fw::Entity e : gone) remove_joint(ctx, e);
    for (fw::Entity e : snapshot(world, up.all_joints, up.list)) {
      if (resolve(e) != c) continue;
      const ImpulseJointComponent& j = *world.get<ImpulseJointComponent>(e);
      const auto child = ctx.entity_to_body.find(e);
      const auto parent = ctx.entity_to_body.find(j.parent);
      // Both ends need a body in this same context, and a joint from a body to itself is skipped.
      // Nothing is recorded, so the next sync tries again.
      if (child == ctx.entity_to_body.end() || parent == ctx.entity_to_body.end() || j.parent == e) continue;
      if (const auto rec = ctx.joints.find(e); rec != ctx.joints.end()) {
        // Compared with the recorded data so that an unchanged joint does not ask the engine for
        // mutable access each step.
        if (same_joint(rec->second.data, j.data)) continue;
        if (ImpulseJoint* engine = ctx.world->impulse_joints.get_mut(rec->second.handle, true)) engine->data = j.data;
        rec->second.data = j.data;
        continue;
      }
      const ImpulseJointHandle h = ctx.world->impulse_joints.insert(parent->second, child->second, j.data, true);
      ctx.joints[e] = JointRecord{h, j.parent, j.data};
      // Comes last because j refers into the row this insert can move.
      world.insert(e, JointHandleComponent{h});
    }
  }

  void sync_vehicles(fw::Entity c, float dt) {
    PhysicsContext& ctx = context(c);
    // The handle comparison catches a body that was removed and made again under the same entity:
    // the old controller would still drive the former chassis handle, so its record is dropped and
    // a new one made below.
    for (auto it = ctx.vehicles.begin(); it != ctx.vehicles.end();) {
      const fw::Entity e = it->first;
      if (!world.is_alive(e) || !world.contains<RayCastVehicle>(e) || ctx.entity_to_body.count(e) == 0 ||
          ctx.entity_to_body.at(e) != it->second.controller.chassis)
        it = ctx.vehicles.erase(it);
      else
        ++it;
    }
    PhysicsWorld& w = *ctx.world;
    for (fw::Entity e : snapshot(world, up.all_vehicles, up.list)) {
      if (resolve(e) != c) continue;
      const auto body = ctx.entity_to_body.find(e);
      if (body == ctx.entity_to_body.end()) continue;
      auto [rec_it, fresh] = ctx.vehicles.try_emplace(e);
      VehicleRecord& rec = rec_it->second;
      if (fresh) rec.controller = RayCastVehicleController(body->second);
      // The wheel states and speed are written back here each step; bypassing detection keeps that
      // from looking like a change made by the game.
      RayCastVehicle& v = world.get_mut<RayCastVehicle>(e)->bypass_change_detection();
      RayCastVehicleController& ctl = rec.controller;
      // A different wheel count rebuilds all wheels, which also discards their running state and
      // the warnings already given. The values passed to add_wheel are placeholders that the copy
      // below replaces, except where a setting is refused.
      if (ctl.wheels.size() != v.wheels.size()) {
        ctl.wheels.clear();
        rec.warned.assign(v.wheels.size(), false);
        for (const VehicleWheel& wheel : v.wheels) {
          (void)wheel;
          ctl.add_wheel({}, {0.f, -1.f, 0.f}, {-1.f, 0.f, 0.f}, 0.f, 0.f, WheelTuning{});
        }
      }
      ctl.index_up_axis = v.index_up_axis;
      ctl.index_forward_axis = v.index_forward_axis;
      for (std::size_t i = 0; i < v.wheels.size(); ++i) {
        const VehicleWheelSettings& in = v.wheels[i].settings;
        Wheel& out = ctl.wheels[i];
        bool bad = false;
        // The compound assignment calls copy_checked every time. A short-circuiting || would stop
        // copying the remaining settings after the first bad one. For example, a radius of -0.5
        // becomes 0 and sets bad, while a steering of -0.3 is passed unbounded and copied as it
        // is.
        bad |= copy_checked(in.chassis_connection_point, out.chassis_connection_point);
        bad |= copy_checked(in.direction, out.direction);
        bad |= copy_checked(in.axle, out.axle);
        bad |= copy_checked(in.suspension_rest_length, out.suspension_rest_length, true);
        bad |= copy_checked(in.radius, out.radius, true);
        bad |= copy_checked(in.tuning.suspension_stiffness, out.suspension_stiffness, false);
        bad |= copy_checked(in.tuning.suspension_compression, out.suspension_compression, false);
        bad |= copy_checked(in.tuning.suspension_damping, out.suspension_damping, false);
        bad |= copy_checked(in.tuning.max_suspension_travel, out.max_suspension_travel, true);
        bad |= copy_checked(in.tuning.side_friction_stiffness, out.side_friction_stiffness, false);
        bad |= copy_checked(in.tuning.friction_slip, out.friction_slip, true);
        bad |= copy_checked(in.tuning.max_suspension_force, out.max_suspension_force, true);
        bad |= copy_checked(in.engine_force, out.engine_force, false);
        bad |= copy_checked(in.brake, out.brake, true);
        bad |= copy_checked(in.steering, out.steering, false);
        // Warns once per wheel, as the settings are copied each step and would otherwise fill the
        // log.
        if (bad && !rec.warned[i]) {
          rec.warned[i] = true;
          FW_WARN_F(LOG_TARGET, {{"entity", fw::to_string(e)}, {"wheel", std::to_string(i)}},
                    "vehicle wheel settings refused: NaN kept the last valid value, negative bounds became 0");
        }
      }
      // Settings are copied even without a usable step length; only the simulation and the state
      // readback are skipped. A NaN fails the finite test.
      if (!(std::isfinite(dt) && dt > 0.f)) continue;
      VehicleQueryContext q{&w.narrow_phase.query_dispatcher(), &w.query_tree(), &w.bodies, &w.colliders, {}};
      // The wheel rays start at the chassis and would otherwise be able to hit its own colliders.
      q.filter.exclude_rigid_body = body->second;
      ctl.update(dt, q);
      ctx.synced_bodies.push_back(e);
      v.current_vehicle_speed = ctl.current_vehicle_speed;
      for (std::size_t i = 0; i < v.wheels.size(); ++i) {
        const Wheel& src = ctl.wheels[i];
        VehicleWheelState& st = v.wheels[i].state;
        st.rotation = src.rotation;
        st.suspension_length = src.suspension_length;
        st.in_contact = src.is_in_contact;
        st.contact_point = src.contact_point;
        st.contact_normal = src.contact_normal;
        st.hard_point = src.hard_point;
        st.center = src.center;
        st.suspension_direction = src.suspension_direction;
        st.axle_direction = src.axle_direction;
        // Cleared first, so a wheel that has left the ground does not keep naming the entity it
        // last stood on.
        st.ground = {};
        if (src.ground_collider)
          if (const Collider* g = w.colliders.get(*src.ground_collider)) st.ground = entity_of_user_data(g->user_data);
        st.suspension_force = src.suspension_force;
        st.forward_impulse = src.forward_impulse;
        st.side_impulse = src.side_impulse;
      }
    }
  }

  void sync_body_controllers(fw::Entity c, float dt) {
    // A broken step length would poison the PID integrals for good.
    if (!(std::isfinite(dt) && dt > 0.f)) return;
    PhysicsContext& ctx = context(c);
    for (fw::Entity e : snapshot(world, up.all_pids, up.list)) {
      if (resolve(e) != c) continue;
      const auto h = ctx.entity_to_body.find(e);
      if (h == ctx.entity_to_body.end()) continue;
      RigidBody* b = ctx.world->bodies.get_mut(h->second);
      // The correction works through velocity, so only the two kinds steered by velocity are
      // handled.
      if (b == nullptr || !(b->kind == RigidBodyKind::Dynamic || b->kind == RigidBodyKind::KinematicVelocityBased))
        continue;
      // Taken by reference because the controller keeps its integral in the component from one
      // step to the next.
      BodyPidController& pid = world.get_mut<BodyPidController>(e)->bypass_change_detection();
      const BodyPoseRecord record{b->position, b->local_mass_properties.local_com, b->linvel, b->angvel};
      const VelocityCorrection target{pid.target_linear_velocity, pid.target_angular_velocity};
      const VelocityCorrection k = pid.integral
                                       ? pid.controller.rigid_body_correction(dt, record, pid.target_pose, target)
                                       : pid.controller.pd.rigid_body_correction(record, pid.target_pose, target);
      // A broken gain or target gives no correction this step instead of putting NaN into the
      // body's velocity.
      if (!is_finite(k.linear) || !is_finite(k.angular)) continue;
      // The correction is a difference to add, not a target: a speed of 1 with a correction of 0.5
      // becomes 1.5.
      b->set_velocities(b->linvel + k.linear, b->angvel + k.angular, true);
      if (auto* rec = &ctx.bodies[e]) rec->written_velocity = Velocity{b->linvel, b->angvel};
      ctx.synced_bodies.push_back(e);
    }
  }

  // Needs a live entity with BodyType, which is read unchecked; the full walk selects by it and
  // the changed walk filters for it.
  void sync_body(fw::Entity e) {
    const fw::Entity c = resolve(e);
    if (c == fw::Entity{}) return;
    PhysicsContext& ctx = context(c);
    const BodyKind kind = world.get<BodyType>(e)->kind;
    if (ctx.entity_to_body.count(e) == 0) {
      make_body(ctx, e, kind);
    } else {
      update_body(ctx, e, kind);
    }
    ctx.synced_bodies.push_back(e);
  }

  void sync_collider(fw::Entity e) {
    const fw::Entity c = resolve(e);
    if (c == fw::Entity{}) return;
    PhysicsContext& ctx = context(c);
    const fw::Entity body_e = body_entity_for(ctx, e);
    const Isometry pose = collider_pose(e, body_e);
    const auto rec = ctx.colliders.find(e);
    // A collider is not moved between bodies in place. Removing it clears its map entry, so the
    // test below falls into the making branch and attaches it to the new body with the pose
    // computed above.
    if (rec != ctx.colliders.end() && rec->second.body_entity != body_e) remove_collider(ctx, e);
    if (ctx.entity_to_collider.count(e) == 0) {
      make_collider(ctx, e, body_e, pose);
    } else {
      update_collider(ctx, e, pose);
    }
  }

  // An entity without a body returns before the component is touched, so its impulse waits there
  // until the body is made.
  void sync_impulse(fw::Entity e) {
    const fw::Entity c = resolve(e);
    if (c == fw::Entity{}) return;
    PhysicsContext& ctx = context(c);
    if (ctx.entity_to_body.count(e) != 0) apply_impulse(ctx, e);
  }

  // Every entity of every kind, as the first sync does.
  void run_full(const std::vector<fw::Entity>& contexts) {
    // All contexts drop what left them before anything is made. If an entity moving from A to B
    // were made in B first, the removal in A would then strip the handle component B had just
    // given it.
    for (fw::Entity c : contexts) removals(c);
    // The snapshot is needed because making a body inserts a component and so changes the tables
    // being walked. These loops share up.list, so nothing called inside them may take another
    // snapshot.
    for (fw::Entity e : snapshot(world, up.all_bodies, up.list)) sync_body(e);
    for (fw::Entity e : snapshot(world, up.all_colliders, up.list)) sync_collider(e);
    // Impulses once every collider is on its body.
    for (fw::Entity e : snapshot(world, up.all_impulses, up.list)) sync_impulse(e);
  }

  // Only what may differ from the last sync, in the same order as the full
  // walk: removals of the entities that lost a component or moved to
  // another context; bodies whose components, pose or context changed;
  // colliders whose components, pose, hierarchy or context changed, those
  // under a body made or removed now and those under a moved parent;
  // impulses that were written, or wait for a body made now.
  void run_changed(const std::vector<fw::Entity>& contexts, fw::Tick now) {
    std::vector<fw::Entity>& removed = up.removed;
    collect(world, up.relinked, up.last, now, removed);
    std::sort(removed.begin(), removed.end());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
    for (fw::Entity c : contexts) removals_of(c, removed);

    std::vector<fw::Entity>& bodies = up.body_work;
    collect(world, up.changed_bodies, up.last, now, bodies);
    for (fw::Entity e : removed) bodies.push_back(e);  // a removed link puts the body in the default context
    // One filter for all sources: the removal lists can name despawned entities or ones without a
    // body.
    std::erase_if(bodies, [&](fw::Entity e) { return !world.is_alive(e) || !world.contains<BodyType>(e); });
    sort_table_order(world, bodies);
    for (fw::Entity e : bodies) sync_body(e);

    std::vector<fw::Entity>& colliders = up.collider_work;
    collect(world, up.changed_colliders, up.last, now, colliders);
    for (fw::Entity e : removed) colliders.push_back(e);
    colliders.insert(colliders.end(), up.riders.begin(), up.riders.end());
    std::vector<fw::Entity>& roots = up.moved_tree;
    collect(world, up.reparented, up.last, now, roots);
    // A new body can become the nearest one for colliders anywhere below it, though none of them
    // changed.
    roots.insert(roots.end(), up.made_bodies.begin(), up.made_bodies.end());
    for (fw::Entity root : roots) {
      if (!world.is_alive(root)) continue;
      up.stack.assign(1, root);
      while (!up.stack.empty()) {
        const fw::Entity e = up.stack.back();
        up.stack.pop_back();
        // Every entity of the subtree is added, collider or not, and the filter below sorts them
        // out. Overlapping roots add some entities twice; if both A and its child B are roots, B
        // appears twice here but is synced once, as the sort drops repeats.
        colliders.push_back(e);
        if (const auto* children = world.get<fw::Children>(e))
          up.stack.insert(up.stack.end(), children->begin(), children->end());
      }
    }
    std::erase_if(colliders, [&](fw::Entity e) { return !world.is_alive(e) || !world.contains<ColliderShape>(e); });
    // Sorted only now because the body pass inserts and removes handle components, which can
    // change an entity's table and row.
    sort_table_order(world, colliders);
    for (fw::Entity e : colliders) sync_collider(e);

    std::vector<fw::Entity>& impulses = up.impulse_work;
    collect(world, up.changed_impulses, up.last, now, impulses);
    // Covers an impulse written before the body existed. Its change is older than the last sync,
    // so the query above does not yield it, but the new body brings it in.
    impulses.insert(impulses.end(), up.made_bodies.begin(), up.made_bodies.end());
    std::erase_if(impulses,
                  [&](fw::Entity e) { return !world.is_alive(e) || !world.contains<ExternalImpulse>(e); });
    sort_table_order(world, impulses);
    for (fw::Entity e : impulses) sync_impulse(e);
  }

  void run() {
    // Ticks after this one are the next sync's changes; the bridge's own
    // writes below come after it too, which only costs a look next time.
    const fw::Tick now = world.increment_change_tick();
    std::vector<fw::Entity>& fresh = up.list;
    fresh.clear();
    collect(world, up.all_contexts, now, now, fresh);
    // Falls back to the full walk whenever the stored state cannot be relied on: on the first run,
    // when asked to, when the contexts or the default one differ, or when so many ticks have
    // passed that change ages near their limit.
    bool full = !up.primed || world.contains_resource<FullSyncEveryStep>() || up.default_entity != default_entity ||
                fresh != up.contexts || now.value - up.last.value >= fw::MAX_CHANGE_AGE / 2;
    // Copied, because fresh is up.list and the next snapshot overwrites it.
    up.contexts = fresh;
    for (std::vector<fw::Entity>* v : {&up.removed, &up.moved_tree, &up.body_work, &up.collider_work,
                                       &up.impulse_work, &up.made_bodies, &up.riders})
      v->clear();
    const fw::ComponentId watched[SyncUpkeep::WATCHED] = {
        world.component_id<BodyType>(),        world.component_id<ColliderShape>(),
        world.component_id<ContextLink>(),     world.component_id<fw::ChildOf>(),
        world.component_id<CollisionGroups>(), world.component_id<ColliderDisabled>()};
    std::vector<fw::Entity>* into[SyncUpkeep::WATCHED] = {&up.removed,     &up.removed,       &up.removed,
                                                          &up.moved_tree,  &up.collider_work, &up.collider_work};
    // The call stands left of || so that each list is read and its position moved on even when a
    // full sync is already decided. A list with entries dropped unread forces a full sync, since
    // the engine objects of the lost entities would otherwise stay.
    for (std::size_t k = 0; k < SyncUpkeep::WATCHED; ++k)
      full = !read_removed(world, watched[k], up.seen[k], *into[k]) || full;
    for (fw::Entity c : up.contexts) {
      PhysicsContext& ctx = context(c);
      ctx.synced_bodies.clear();
      ctx.write_back_all = full;
    }
    tracking = !full;
    if (full) {
      run_full(up.contexts);
    } else {
      run_changed(up.contexts, now);
    }
    up.primed = true;
    up.last = now;
    up.default_entity = default_entity;
    // Without the resource, the default mode supplies the step length.
    const TimestepMode mode = world.get_resource<TimestepMode>() ? world.resource<TimestepMode>() : TimestepMode{};
    for (fw::Entity c : up.contexts) {
      sync_joints(c);
      sync_vehicles(c, mode.dt);
      sync_body_controllers(c, mode.dt);
    }
  }
};

}  // namespace

// The upkeep is a world resource, so it lasts between calls. On the first call it is created
// unprimed, which makes that sync a full one.
void sync_backend(fw::World& world) {
  SyncUpkeep& up = upkeep_of(world);
  Sync{world, default_context(world), up}.run();
}

}  // namespace kelvo::physics::bridge
