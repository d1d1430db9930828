/*
 * Runs the phases that carry data between ECS entities and the engine: character moves, the step
 * and write-back, plus the casts and the schedule they run in. The phases share each
 * PhysicsContext. The step leaves its events and a list of bodies to visit there, and write-back
 * reads both, then resets the list. Entities and engine objects find each other through the
 * context's maps one way and through user data the other way. A frame has to run sync, step and
 * write-back in that order, because the step moves what the sync placed and write-back reports
 * what the step left.
 */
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

// Collects the step's collision events with the entities their colliders
// name, while the colliders still exist, and its soft-body tears.
class CollectEvents final : public EventHandler {
public:
  // Holds references to the context's own lists, so a collector must not outlive them;
  // step_simulation makes one per context and shares it among all substeps.
  CollectEvents(std::vector<CollisionEvent>& out, std::vector<SoftBodyTearMessage>& tears, fw::Entity context)
      : out_(out), tears_(tears), context_(context) {}
  void handle_collision_event(const RigidBodySet&, const ColliderSet& colliders, const PairContactEvent& ev,
                              const ContactPair* pair) override {
    const Collider* c1 = colliders.get(ev.collider1);
    const Collider* c2 = colliders.get(ev.collider2);
    // An event with a collider that can no longer be looked up is dropped, since its entity could
    // not be named.
    if (c1 == nullptr || c2 == nullptr) return;
    // An event that comes without a contact pair is reported with `sensor` true.
    out_.push_back({ev.kind == CollisionEventKind::Started, pair == nullptr, entity_of_user_data(c1->user_data),
                    entity_of_user_data(c2->user_data)});
  }
  void handle_soft_body_tear_event(const SoftBodySet&, const SoftTearEvent& e) override {
    SoftBodyTearMessage m;
    m.context = context_;
    m.split.body = e.body;
    // Keeps each piece's particle sources beside its body, so a receiver can follow particles
    // through the message alone. Copies, torn edges and cracked cells are passed on as counts
    // only.
    for (const SoftPieceRecord& piece : e.pieces) m.split.pieces.push_back({piece.particle_sources, piece.body});
    m.particle_splits = e.particle_copies.size();
    m.torn_edges = e.torn_edges.size();
    m.cracked_cells = e.cracked_tetrahedra.size();
    tears_.push_back(std::move(m));
  }

private:
  std::vector<CollisionEvent>& out_;
  std::vector<SoftBodyTearMessage>& tears_;
  fw::Entity context_;
};

}  // namespace

// The entity's bits fill the low word and the high word stays 0. entity_of_user_data reads the low
// word back, so the two must change together: events, casts and the awake-body lists all rely on
// this round trip.
UserData user_data_of(fw::Entity e) { return UserData{e.to_bits(), 0}; }
fw::Entity entity_of_user_data(const UserData& d) { return fw::Entity::from_bits(d.low); }

// A null entity stands for "no default context", and context_of turns it into a null pointer for
// entities that have no link of their own.
fw::Entity default_context(const fw::World& world) {
  const auto* d = world.get_resource<DefaultContextEntity>();
  return d != nullptr ? d->entity : fw::Entity{};
}

PhysicsContext* context_of(fw::World& world, fw::Entity e) {
  const fw::Entity c = context_entity_of(world, e, default_context(world));
  if (c == fw::Entity{}) return nullptr;
  auto m = world.get_mut<PhysicsContext>(c);
  // Change detection is bypassed, so work on the engine world through this pointer does not mark
  // the context component as changed. An entity that has no PhysicsContext gives null as well.
  return m ? &m->bypass_change_detection() : nullptr;
}


std::optional<EntityShapeHit> cast_shape(const PhysicsContext& ctx, const Isometry& pose, Vec3 direction,
                                         const geometry::Shape& shape, const ShapeCastOptions& options,
                                         const BridgeQueryFilter& filter) {
  // The entity-based filter is first turned into an engine filter for this context. The result
  // pairs a collider handle with the hit, and the handle must still resolve for an entity to be
  // named.
  const auto hit = ctx.world->query_pipeline(query_filter_of(ctx, filter)).cast_shape(pose, direction, shape, options);
  if (!hit) return std::nullopt;
  const Collider* c = ctx.world->colliders.get(hit->first);
  if (c == nullptr) return std::nullopt;
  return EntityShapeHit{entity_of_user_data(c->user_data), hit->first, hit->second};
}

std::optional<EntityRayHit> cast_ray(const PhysicsContext& ctx, const Ray& ray, float max_toi, bool solid,
                                     const BridgeQueryFilter& filter) {
  // Follows the same path as cast_shape, but asks for the normal too, which the returned
  // RayIntersection carries.
  const auto hit = ctx.world->query_pipeline(query_filter_of(ctx, filter)).cast_ray_with_normal(ray, max_toi, solid);
  if (!hit) return std::nullopt;
  const Collider* c = ctx.world->colliders.get(hit->first);
  if (c == nullptr) return std::nullopt;
  return EntityRayHit{entity_of_user_data(c->user_data), hit->first, hit->second};
}

bool shape_overlaps(const PhysicsContext& ctx, const Isometry& pose, const geometry::Shape& shape,
                    const BridgeQueryFilter& filter) {
  const PhysicsWorld& w = *ctx.world;
  const QueryPipeline qp = w.query_pipeline(query_filter_of(ctx, filter));
  // The pipeline proposes colliders one by one, and each is then tested shape against shape; the
  // first that passes ends the search.
  IntersectingColliders it = qp.intersecting_colliders(pose, shape);
  while (const std::optional<ColliderHandle> h = it.next()) {
    const Collider* c = w.colliders.get(*h);
    // The test wants the collider's pose in the query shape's frame: without rotation, a shape at
    // x = 3 and a collider at x = 5 give a relative x of 2.
    if (c != nullptr && w.narrow_phase.query_dispatcher().intersection_test(inv_mul(pose, c->position), shape, *c->shape))
      return true;
  }
  return false;
}

void move_characters(fw::World& world) {
  const fw::Entity def = default_context(world);
  SyncUpkeep& up = upkeep_of(world);
  for (fw::Entity e : snapshot(world, up.all_characters, up.list)) {
    const fw::Entity c = context_entity_of(world, e, def);
    if (c == fw::Entity{}) continue;
    PhysicsContext& ctx = world.get_mut<PhysicsContext>(c)->bypass_change_detection();
    const auto body = ctx.entity_to_body.find(e);
    const auto collider = ctx.entity_to_collider.find(e);
    // A character whose body or collider is not in the maps yet is skipped before its request is
    // taken, so the translation waits for a later sync.
    if (body == ctx.entity_to_body.end() || collider == ctx.entity_to_collider.end()) continue;
    PhysicsWorld& w = *ctx.world;
    const Collider* col = w.colliders.get(collider->second);
    RigidBody* rb = w.bodies.get_mut_internal(body->second);
    if (col == nullptr || rb == nullptr) continue;
    auto kcc = world.get_mut<KinematicCharacterController>(e);
    const std::optional<Vec3> wanted = (*kcc)->translation;
    if (!wanted) continue;
    // Write access is taken only once there is a request, so an idle character is not marked as
    // changed. The request is cleared before the move, which means it is used up even when
    // obstacles block all of it.
    KinematicCharacterController& controller = kcc->write();
    controller.translation.reset();
    const Isometry pose = pose_of(global_of(world, e));
    CharacterQueryContext q{&w.narrow_phase.query_dispatcher(), &w.query_tree(), &w.bodies, &w.colliders, {}};
    q.filter.flags = controller.filter_flags;
    q.filter.groups = InteractionGroups{controller.filter_groups.memberships, controller.filter_groups.filters,
                                        controller.filter_groups.test_mode};
    // The character's own collider and body are left out of the casts; otherwise its own shape
    // would count as an obstacle at the start of the move.
    q.filter.exclude_collider = collider->second;
    q.filter.exclude_rigid_body = body->second;
    // The whole step length is used, not a substep: with dt = 1/60 and 4 substeps the character
    // still makes one move of 1/60 s.
    const float dt = world.get_resource<TimestepMode>() ? world.resource<TimestepMode>().dt : TimestepMode{}.dt;
    // Both the pushes and the output below read this list, so hits of the previous character must
    // be gone before the move fills it.
    ctx.character_hits.clear();
    const CharacterMove m = controller.settings.move_character(dt, q, *col->shape, pose, *wanted, ctx.character_hits);
    if (controller.apply_impulse_to_dynamic_bodies) {
      const float mass = rb->mass();
      for (const CharacterHit& hit : ctx.character_hits)
        controller.settings.push_dynamic_bodies(dt, q, w.bodies, *col->shape, mass, hit);
    }
    KinematicCharacterControllerOutput out;
    // The last output's list keeps its storage.
    if (world.contains<KinematicCharacterControllerOutput>(e))
      out.collisions = std::move(world.get_mut<KinematicCharacterControllerOutput>(e)->bypass_change_detection().collisions);
    // The list taken over from the last output still holds that move's collisions; only its
    // capacity is wanted.
    out.collisions.clear();
    out.grounded = m.grounded;
    out.desired_translation = *wanted;
    out.effective_translation = m.translation;
    out.sliding_down_slope = m.sliding_down_slope;
    for (const CharacterHit& hit : ctx.character_hits) {
      const Collider* hc = w.colliders.get(hit.collider);
      // A failed cast status marks a hit without usable details, so readers should check
      // `has_details` before using the normal.
      const bool details = hit.hit.status != geometry::ShapeCastStatus::Failed;
      out.collisions.push_back({hc != nullptr ? entity_of_user_data(hc->user_data) : fw::Entity{}, details,
                                hit.character_pos.rotation.inverse_rotate(hit.hit.normal1), hit.translation_remaining,
                                hit.character_pos.rotation, hit.hit.time_of_impact});
    }
    // Inserting may add a component the entity lacked, so `controller` is not used past this point
    // and the Transform is looked up afresh afterwards.
    world.insert(e, std::move(out));
    if (auto t = world.get_mut<fw::Transform>(e)) {
      fw::Transform& tr = t->write();
      tr.translation.x += m.translation.x;
      tr.translation.y += m.translation.y;
      tr.translation.z += m.translation.z;
    }
  }
}

void step_simulation(fw::World& world, const PhysicsHooks& hooks) {
  const TimestepMode mode = world.get_resource<TimestepMode>() ? world.resource<TimestepMode>() : TimestepMode{};
  // A substep count of 0 is treated as 1, which keeps the division of dt below valid.
  const std::uint32_t parts = std::max<std::uint32_t>(1, mode.substeps);
  SyncUpkeep& up = upkeep_of(world);
  for (fw::Entity c : snapshot(world, up.all_contexts, up.list)) {
    PhysicsContext& ctx = world.get_mut<PhysicsContext>(c)->bypass_change_detection();
    // A body awake now may fall asleep in the step: write-back must see
    // it once more.
    if (!ctx.write_back_all)
      for (RigidBodyHandle h : ctx.world->islands.active_bodies())
        if (const RigidBody* b = ctx.world->bodies.get(h)) ctx.synced_bodies.push_back(entity_of_user_data(b->user_data));
    // Cleared once per step and not per substep, so the events of all substeps add up in order.
    ctx.events.clear();
    ctx.tear_events.clear();
    CollectEvents events(ctx.events, ctx.tear_events, c);
    // With dt = 1/60 and 4 parts, the engine runs four steps of 1/240 s each.
    ctx.world->params.dt = mode.dt / static_cast<float>(parts);
    for (std::uint32_t k = 0; k < parts; ++k)
      if (PhysicsResult r = ctx.world->step(hooks, events); !r)
        FW_WARN_F(LOG_TARGET, {}, "physics step refused: {}", to_string(r.error()));
    // Counts calls of this phase, whatever the number of substeps; a refused substep is logged and
    // the loop goes on.
    ++ctx.steps;
  }
}

namespace {

// Copies one body's state into whichever of Transform, Velocity and Sleeping the entity has, and
// records what it wrote. Both the body and the entity must still exist; a missing component is
// left out, not added.
void write_body(fw::World& world, PhysicsContext& ctx, fw::Entity e, RigidBodyHandle h) {
  const RigidBody* b = ctx.world->bodies.get(h);
  if (b == nullptr || !world.is_alive(e)) return;
  BodyRecord& rec = ctx.bodies[e];
  // Fixed and position-based kinematic bodies keep their Transform, because there the component
  // drives the body. Their velocity and sleep state are still written below.
  if (b->kind == RigidBodyKind::Dynamic || b->kind == RigidBodyKind::KinematicVelocityBased) {
    if (auto t = world.get_mut<fw::Transform>(e)) {
      const Isometry& p = b->position;
      const fw::GlobalTransform g = fw::GlobalTransform::from(
          fw::Transform{{p.translation.x, p.translation.y, p.translation.z},
                        {p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w},
                        {1.f, 1.f, 1.f}});
      fw::Transform local = g.compute_transform();
      // Relative to the parent as the next propagation places it: a parent
      // body written just before (parents go first) has moved since its
      // global transform was stored.
      rec.written_parent = fw::GlobalTransform::IDENTITY;
      if (const auto* parent = world.get<fw::ChildOf>(e)) {
        rec.written_parent = fresh_global_of(world, parent->parent);
        // Turns the world pose into one relative to the parent: with an unrotated, unscaled parent
        // at x = 10, a body at x = 12 gets a local x of 2.
        local = g.reparented_to(rec.written_parent);
      }
      // The engine pose was built with scale 1, so the entity's own scale is put back; without
      // this each write would erase it.
      local.scale = (*t)->scale;
      // Writing only on a difference keeps a body that stayed put from looking edited to the next
      // sync.
      if (!same_transform(**t, local)) t->write() = local;
      rec.written_transform = local;
    }
  }
  if (auto v = world.get_mut<Velocity>(e)) {
    const Velocity now{b->linvel, b->angvel};
    if (!(**v == now)) v->write() = now;
    rec.written_velocity = now;
  }
  if (auto s = world.get_mut<Sleeping>(e); s && (*s)->sleeping != b->sleeping) s->write().sleeping = b->sleeping;
}

}  // namespace

void write_back(fw::World& world) {
  std::vector<CollisionEvent> events;
  std::vector<SoftBodyTearMessage> tears;
  SyncUpkeep& up = upkeep_of(world);
  for (fw::Entity c : snapshot(world, up.all_contexts, up.list)) {
    PhysicsContext& ctx = world.get_mut<PhysicsContext>(c)->bypass_change_detection();
    // Copied, not moved, so the context's lists stay readable until its next step clears them.
    events.insert(events.end(), ctx.events.begin(), ctx.events.end());
    tears.insert(tears.end(), ctx.tear_events.begin(), ctx.tear_events.end());
    std::vector<fw::Entity>& visit = ctx.synced_bodies;
    if (ctx.write_back_all) {
      visit.clear();
      for (const auto& [e, h] : ctx.entity_to_body) visit.push_back(e);
      // The map has no fixed order; sorting makes the visiting order depend on the entities alone.
      std::sort(visit.begin(), visit.end());
    } else {
      // What the sync touched, what was awake before the step and what is
      // awake after it: a body in none of these neither moved nor changed
      // its sleep state.
      for (RigidBodyHandle h : ctx.world->islands.active_bodies())
        if (const RigidBody* b = ctx.world->bodies.get(h)) visit.push_back(entity_of_user_data(b->user_data));
      std::sort(visit.begin(), visit.end());
      // A body that was both synced and awake is listed more than once. The sort has put equal
      // entries side by side, as std::unique needs.
      visit.erase(std::unique(visit.begin(), visit.end()), visit.end());
    }
    // Parents before their children: a child body's transform is written
    // relative to where its parent now is.
    if (std::any_of(visit.begin(), visit.end(), [&](fw::Entity e) { return world.contains<fw::ChildOf>(e); })) {
      std::vector<std::pair<std::size_t, fw::Entity>>& order = ctx.write_order;
      order.clear();
      for (fw::Entity e : visit) order.emplace_back(depth_of(world, e), e);
      // Entity 7 at depth 1 and entity 9 at depth 0 are visited as 9, then 7. The stable sort
      // keeps entity order within one depth.
      std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t i = 0; i < order.size(); ++i) visit[i] = order[i].second;
    }
    for (fw::Entity e : visit)
      if (const auto it = ctx.entity_to_body.find(e); it != ctx.entity_to_body.end()) write_body(world, ctx, e, it->second);
    // Until the next sync says otherwise (a phase run on its own, say).
    ctx.synced_bodies.clear();
    // A step run again without a sync then collects no awake bodies, since the following
    // write-back goes through the whole map anyway.
    ctx.write_back_all = true;
  }
  // Messages go out after every context has been written back, so their readers find the
  // components already up to date.
  if (auto m = world.get_resource_mut<fw::Messages<CollisionEvent>>())
    for (const CollisionEvent& ev : events) m->write().write(ev);
  if (auto m = world.get_resource_mut<fw::Messages<SoftBodyTearMessage>>())
    for (SoftBodyTearMessage& ev : tears) m->write().write(std::move(ev));
}

namespace detail {

// The hooks type is hidden behind the `step` pointer, so this set-up needs no template.
void build_bridge(fw::App& app, fw::Label schedule, void (*step)(fw::World&)) {
  app.add_message<CollisionEvent>();
  app.add_message<SoftBodyTearMessage>();
  // A TimestepMode inserted before the plugin is built is kept.
  if (!app.world().contains_resource<TimestepMode>()) app.world().insert_resource(TimestepMode{});
  PhysicsContext ctx;
  ctx.world->gravity = {0.f, -9.81f, 0.f};
  const fw::Entity def = app.world().spawn(std::move(ctx), DefaultPhysicsContext{}).id();
  app.world().insert_resource(DefaultContextEntity{def});
  // Moves change Transforms, propagation turns those into global transforms, and the sync then
  // reads them. Swapping the first two would leave characters one move behind in the engine.
  app.configure_sets(schedule, fw::set(PhysicsSet::SyncBackend),
                     fw::set(PhysicsSet::MoveCharacters).in_set(PhysicsSet::SyncBackend),
                     fw::set(PhysicsSet::PropagateTransforms).in_set(PhysicsSet::SyncBackend).after(PhysicsSet::MoveCharacters),
                     fw::set(PhysicsSet::StepSimulation).after(PhysicsSet::SyncBackend),
                     fw::set(PhysicsSet::Writeback).after(PhysicsSet::StepSimulation));
  app.add_systems(schedule, fw::SystemConfigs(fw::system("kelvo::physics::bridge::move_characters",
                                                         [](fw::World& w) { move_characters(w); }))
                                .in_set(PhysicsSet::MoveCharacters));
  // Chained because the later passes rely on the dirty marks set by the first.
  app.add_systems(schedule,
                  fw::chain(fw::system("kelvo::physics::bridge::mark_dirty_trees", &fw::mark_dirty_trees),
                            fw::system("kelvo::physics::bridge::propagate_parent_transforms",
                                       &fw::propagate_parent_transforms),
                            fw::system("kelvo::physics::bridge::sync_simple_transforms", &fw::sync_simple_transforms))
                      .in_set(PhysicsSet::PropagateTransforms));
  // Being in the SyncBackend set does not order this system against the two sets nested in it, so
  // the `after` is needed.
  app.add_systems(schedule, fw::SystemConfigs(fw::system("kelvo::physics::bridge::sync_backend",
                                                         [](fw::World& w) { sync_backend(w); }))
                                .in_set(PhysicsSet::SyncBackend)
                                .after(PhysicsSet::PropagateTransforms));
  app.add_systems(schedule, fw::SystemConfigs(fw::system("kelvo::physics::bridge::step_simulation",
                                                         [step](fw::World& w) { step(w); }))
                                .in_set(PhysicsSet::StepSimulation));
  app.add_systems(schedule, fw::SystemConfigs(fw::system("kelvo::physics::bridge::write_back",
                                                         [](fw::World& w) { write_back(w); }))
                                .in_set(PhysicsSet::Writeback));
}

}  // namespace detail

}  // namespace kelvo::physics::bridge
