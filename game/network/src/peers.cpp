/*
 * Turns the newest list of peers from the network slot into entities and moves them a little on
 * each frame. When a list waits, reconcile first updates, respawns or drops the entries of the
 * Peers table; sync_peers then walks that table and blends each root towards its stored target.
 * The table is the link between the two halves: records write targets into it, and the frame loop
 * adds ground samples, collider state and driver figures. Spawns are queued commands, so a root
 * made in one frame is first moved in the next. The small pure functions hold the rules for
 * snapping, hits, figures and seat weight, so they can be tested without an app.
 */
#include "kelvo/game/network/peers.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "fw/ecs/hierarchy.hpp"
#include "kelvo/engine/physics/physics_components.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/physics/bridge/bridge.hpp"

namespace kelvo::game::network {
namespace {

constexpr std::array<Rgb8, 8> STREET_CAR_COLOURS{{{232, 230, 219},
                                                  {178, 184, 187},
                                                  {57, 59, 64},
                                                  {44, 76, 110},
                                                  {141, 44, 52},
                                                  {62, 94, 78},
                                                  {168, 146, 117},
                                                  {96, 114, 132}}};

// A NaN or an infinity must not reach a target: blending towards it would spoil the root's
// transform, and later finite targets could not pull it back, because each step starts from the
// current value.
bool finite_placement(const Peer& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.yaw);
}

fw::Vec3 to_vec(const Vec3& v) { return {v[0], v[1], v[2]}; }

float horizontal_distance_squared(fw::Vec3 a, fw::Vec3 b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}

float distance_squared(fw::Vec3 a, fw::Vec3 b) {
  const fw::Vec3 d = a - b;
  return d.dot(d);
}

// The texts and targets a record updates in place.
void take_record(TrackedPeer& t, const Peer& p, const StreetState& street) {
  t.name = p.name;
  t.driver = p.driver;
  t.seated = p.seated;
  t.street = street;
  // Only the target is stored here. The root's transform is left alone, so sync_peers can glide to
  // the new place or jump when it is far.
  t.target = {p.x, p.y, p.z};
  t.yaw = p.yaw;
  t.fall = p.fall;
}

// Queues the root, its parts or figure and a separate collider, then fills the entry with their
// ids. A null spec means a walker, which is also what a record becomes when its model is not among
// the vehicle choices.
fw::Entity spawn_peer(fw::Commands& commands, const Peer& p, const StreetState& street,
                      const vehicle::VehicleSpec* spec, const fw::AssetServer* server, const PeerFigures* figures,
                      TrackedPeer& t) {
  fw::Transform root_transform = fw::Transform::from_xyz(p.x, p.y, p.z);
  root_transform.rotation = fw::Quat::from_rotation_y(p.yaw);
  // The roll is multiplied on the right, so it acts in the car's own frame after the yaw.
  // target_rotation uses the same product, so a new wreck does not start by turning.
  if (p.wreck) root_transform.rotation = root_transform.rotation * WRECK_ROLL;
  fw::EntityCommands root = commands.spawn(root_transform, fw::Visibility::Inherited);
  const fw::Entity id = root.id();
  if (p.wreck) root.insert(WreckSmoke{});
  if (spec) {
    if (street.street) root.insert(PeerTurnSignal{street.signal});
    // The template that the parts copy; spawn_part replaces the kind. Root and colour are set for
    // street traffic alone.
    const CarPart part{.street_root = street.street ? std::optional<fw::Entity>(id) : std::nullopt,
                       .colour = street.street ? std::optional<Rgb8>(street_car_colour(street.seed)) : std::nullopt,
                       .wreck = p.wreck,
                       .kind = PartKind::Body};
    auto spawn_part = [&](const std::string& asset, fw::Vec3 at, PartKind kind) {
      CarPart c = part;
      c.kind = kind;
      fw::EntityCommands e = commands.spawn(fw::Transform::from_translation(at), fw::Visibility::Inherited, c,
                                            fw::ChildOf{id});
      // Without an asset server the part still exists with its place and kind, but carries no mesh
      // to wait for.
      if (server) e.insert(CarPartMesh{server->load<world::CityMesh>(fw::AssetPath(asset))});
    };
    // The body goes first, so it is the root's first child.
    spawn_part(spec->body, {}, PartKind::Body);
    for (const vehicle::WheelPlacement& wheel : spec->wheels) {
      const fw::Vec3 at = to_vec(wheel.at);
      spawn_part(wheel.asset, at, PartKind::Wheel);
      if (spec->tire) spawn_part(*spec->tire, at, PartKind::Tire);
      if (wheel.upright) spawn_part(*wheel.upright, at, PartKind::Wheel);
    }
    // Kept for the frame loop: the seat of the driver and the hit box are derived from these two,
    // and the spec is not looked up again.
    t.car_size = to_vec(spec->size);
    t.wheelbase = spec->wheelbase;
  } else {
    // A walker: its scanned figure, and the combat pose of a remote player.
    if (figures && figures->attach) figures->attach(commands, id, p.model, street.street, street.seed);
    if (!street.street) commands.entity(id).insert(peer_combat_pose(p));
  }
  // The collider: a car's box or a walker's capsule, lifted above the
  // root. It is an entity of its own that follows the root every frame,
  // not a child. Street traffic starts with it off until it stands on dry
  // ground.
  const fw::Transform collider_at = peer_collider_transform(root_transform, spec != nullptr);
  // The height of the box is fixed, while width and length follow the spec: a size of 1.8 by 1.4
  // by 4.5 gives 0.882, 0.46 and 2.16. The body is kinematic because sync_peers sets its transform
  // itself.
  fw::EntityCommands collider =
      spec ? commands.spawn(collider_at, engine::PhysicsBody{engine::PhysicsBody::KinematicPosition},
                            engine::CollisionShape::cuboid({0.49f * spec->size[0], 0.46f, 0.48f * spec->size[2]}),
                            engine::CollisionLayers{PEER_CAR_LAYERS[0], PEER_CAR_LAYERS[1]})
           : commands.spawn(collider_at, engine::PhysicsBody{engine::PhysicsBody::KinematicPosition},
                            engine::CollisionShape::capsule_y(0.53f, 0.32f),
                            engine::CollisionLayers{PEER_WALKER_LAYERS[0], PEER_WALKER_LAYERS[1]});
  if (street.street) collider.insert(physics::bridge::ColliderDisabled{});
  t.id = p.id;
  t.model = p.model;
  t.root = id;
  t.collider = collider.id();
  // Has to agree with the ColliderDisabled marker queued above, since sync_peers queues a switch
  // on or off only when this flag says the state differs.
  t.collider_off = street.street;
  t.driver_figure.reset();
  t.figure_appearance.reset();
  t.wreck = p.wreck;
  t.car = spec != nullptr;
  // Forces a height sample the first time the peer stands on loaded ground.
  t.ground_valid = false;
  take_record(t, p, street);
  return id;
}

// What one list changed. A peer that is respawned counts once in each field.
struct Reconciled {
  std::uint64_t spawned = 0, despawned = 0;
};

// Matches the table to one list. The list is cut to MAX_PEERS before records are checked, so a
// skipped record still uses up a place. Whatever is not in seen at the end leaves.
Reconciled reconcile(Peers& peers, std::vector<Peer>& list, fw::Commands& commands,
                     const vehicle::VehicleChoices* choices, const fw::AssetServer* server,
                     const PeerFigures* figures) {
  Reconciled out;
  std::set<std::string, std::less<>> seen;
  const std::size_t count = std::min(list.size(), MAX_PEERS);
  for (std::size_t i = 0; i < count; ++i) {
    const Peer& p = list[i];
    // This check comes before the id is marked as seen. A bad record therefore drops its tracked
    // peer, unless a later record in the same list has the same id and a finite placement.
    if (!finite_placement(p)) continue;
    if (!seen.insert(p.id).second) continue;
    const StreetState street = street_state(p);
    auto it = peers.tracked.find(p.id);
    // An entry is kept only while everything fixed at spawn still holds: the model, the wreck
    // state and, for street traffic, the seed that chose its colour or figure. Otherwise the peer
    // is built anew.
    if (it != peers.tracked.end() && it->second.model == p.model && it->second.wreck == p.wreck &&
        it->second.street.street == street.street && (!street.street || it->second.street.seed == street.seed)) {
      take_record(it->second, p, street);
      if (!it->second.car && !street.street) commands.entity(it->second.root).try_insert(peer_combat_pose(p));
      continue;
    }
    if (it != peers.tracked.end()) {
      commands.entity(it->second.root).try_despawn();
      // The collider is not a child of the root, so it has to be despawned by itself, and before
      // the entry with its id is overwritten.
      if (it->second.collider) commands.entity(*it->second.collider).try_despawn();
      ++out.despawned;
    }
    TrackedPeer fresh;
    spawn_peer(commands, p, street, choices ? choices->find(p.model) : nullptr, server, figures, fresh);
    peers.tracked.insert_or_assign(p.id, std::move(fresh));
    ++out.spawned;
  }
  list.clear();
  // Each peer spawned above is in seen, so the shrinkage of the table is exactly the number that
  // departed.
  const std::size_t before = peers.tracked.size();
  despawn_departed_peers(peers, seen, commands);
  out.despawned += before - peers.tracked.size();
  return out;
}

}  // namespace

fw::Transform peer_collider_transform(const fw::Transform& root, bool car) {
  fw::Transform at = root;
  at.scale = {1.0f, 1.0f, 1.0f};
  // The lift is turned with the root, so the collider of a rolled wreck or a fallen walker leans
  // with it instead of staying straight above the root.
  at.translation = root.translation + root.rotation * fw::Vec3{0.0f, car ? PEER_CAR_COLLIDER_LIFT : PEER_WALKER_COLLIDER_LIFT, 0.0f};
  return at;
}

// The low byte of the seed has no influence. Seed 0x0300 gives 3 and so {44, 76, 110}; 0x0B00
// gives 11, which the mask folds to 3 as well. The mask of 7 fits a table of exactly eight
// colours.
Rgb8 street_car_colour(std::uint32_t seed) { return STREET_CAR_COLOURS[(seed >> 8) & 7u]; }

// Both the id prefix and a seed are needed; a seed of 0 still counts as present. The signal is
// reduced to its sign, so -5 becomes -1.
StreetState street_state(const Peer& record) {
  if (!record.appearance_seed || !record.id.starts_with(STREET_PREFIX)) return {};
  const std::int8_t sign = record.signal > 0 ? 1 : (record.signal < 0 ? -1 : 0);
  return {true, *record.appearance_seed, sign};
}

// The exponential makes the glide independent of the frame rate: two steps of half the time leave
// the same remainder as one full step. A dt of 0 gives 0, which is no movement.
float blend_factor(float dt) { return 1.0f - std::exp(-BLEND_RATE * dt); }

weapons::CombatPose peer_combat_pose(const Peer& p) {
  return weapons::CombatPose{.name = p.id,
                             .weapon = p.weapon,
                             .pitch = p.pitch,
                             .reload_time = p.reload_ms,
                             .reload_remaining = p.reload_remaining,
                             .aiming = false};
}

float next_seat_weight(float weight, bool seated, float u) {
  const float target = seated ? 1.0f : 0.0f;
  const float next = weight + (target - weight) * u;
  // Blending alone creeps towards the target without a clean end. The snap lets the weight reach
  // exactly 0 or 1, after which sync_peers stops writing the component.
  return std::abs(target - next) < 0.001f ? target : next;
}

// Measures from the targets of the last list, not from the gliding transforms. Both limits are
// strict: a peer exactly 2 m away or 1.8 m higher is left out.
std::vector<fw::Vec2> peers_near(const Peers& peers, fw::Vec3 point) {
  std::vector<fw::Vec2> out;
  for (const auto& [id, peer] : peers.tracked) {
    if (peer.car || peer.seated) continue;
    const fw::Vec3 d = peer.target - point;
    if (std::abs(d.y) < 1.8f && d.x * d.x + d.z * d.z < 4.0f) out.push_back({peer.target.x, peer.target.z});
  }
  return out;
}

// The flag tells the caller that the peer jumped, so that the jump is not taken for a fast run.
PositionStep step_position(fw::Vec3 current, fw::Vec3 target, float u) {
  if (distance_squared(current, target) > SNAP_DISTANCE_SQUARED) return {target, true};
  return {current + (target - current) * u, false};
}

fw::Quat target_rotation(float yaw, bool wreck, float fall) {
  fw::Quat q = fw::Quat::from_rotation_y(yaw);
  if (wreck) q = q * WRECK_ROLL;
  // A negative fall counts as none, and a large one stops at MAX_FALL.
  return q * fw::Quat::from_rotation_x(std::clamp(fall, 0.0f, MAX_FALL));
}

bool car_hits_player(const HitTest& t) {
  const float mx = t.to.x - t.from.x, mz = t.to.z - t.from.z;
  const float px = t.player.x - t.from.x, pz = t.player.z - t.from.z;
  // The move must point towards the player, measured from where the car started. This also turns
  // down a car that did not move, for which the product is 0.
  if (mx * px + mz * pz <= 0.0f) return false;
  if (mx * mx + mz * mz <= (HIT_SPEED * t.dt) * (HIT_SPEED * t.dt)) return false;
  // The player in the car's frame (yaw only), from where the car is now.
  const fw::Vec3 local = fw::Quat::from_rotation_y(-t.yaw) * (t.player - t.to);
  // Half the car's size plus a margin: a car of 1.8 by 4.5 reaches 1.16 to each side and 2.53 to
  // the front and back.
  return std::abs(local.y) <= 1.65f && std::abs(local.x) <= t.size.x * 0.5f + 0.26f &&
         std::abs(local.z) <= t.size.z * 0.5f + 0.28f;
}

FigureChange figure_change(bool has_figure, bool wanted, bool appearance_changed, float distance_squared) {
  // The show distance is shorter than the keep distance. Between the two the present state stays,
  // so a player moving about near one limit does not make the figure come and go.
  if (!has_figure) return wanted && distance_squared <= DRIVER_SHOW_DISTANCE_SQUARED ? FigureChange::Spawn : FigureChange::None;
  if (!wanted || distance_squared > DRIVER_KEEP_DISTANCE_SQUARED) return FigureChange::Remove;
  return appearance_changed ? FigureChange::Respawn : FigureChange::None;
}

void despawn_departed_peers(Peers& peers, const std::set<std::string, std::less<>>& seen, fw::Commands& commands) {
  for (auto it = peers.tracked.begin(); it != peers.tracked.end();) {
    if (seen.contains(it->first)) {
      ++it;
      continue;
    }
    commands.entity(it->second.root).try_despawn();
    if (it->second.collider) commands.entity(*it->second.collider).try_despawn();
    // Erasing invalidates the iterator, so the walk goes on from the one that erase returns.
    it = peers.tracked.erase(it);
  }
}

void sync_peers(fw::Commands commands, fw::ResMut<Peers> peers_res, fw::ResMut<PeerCounts> counts,
                fw::Res<fw::Time<>> time, fw::Option<fw::Res<vehicle::VehicleChoices>> choices,
                fw::Option<fw::Res<world::CityGround>> ground,
                fw::Option<fw::Res<LocalPlayer>> player, fw::Option<fw::Res<fw::AssetServer>> server, PeerRoots roots,
                fw::Option<fw::Res<PeerFigures>> figures_res, PeerBodies bodies) {
  const PeerFigures* figures = figures_res ? &**figures_res : nullptr;
  // The table changes only on a new list; the per-frame glide touches the
  // entries' ground samples and figures, which nobody else reads.
  Peers& peers = peers_res.bypass_change_detection();
  // An empty list is not the same as no list: it leaves seen empty and so removes each tracked
  // peer, while no list leaves the table as it is.
  if (std::optional<std::vector<Peer>> list = NETWORK_PEERS.take()) {
    const Reconciled r =
        reconcile(peers, *list, commands, choices ? &**choices : nullptr, server ? &**server : nullptr, figures);
    PeerCounts& c = counts.write();
    ++c.reconciles;
    c.spawned += r.spawned;
    c.despawned += r.despawned;
    // The table was reached past change detection, so a new list has to be announced by hand.
    peers_res.set_changed();
  }
  const float dt = time->delta_secs();
  const float u = blend_factor(dt);
  const bool survival = SURVIVAL_MODE.get();
  float cooldown = HIT_COOLDOWN.get();
  for (auto& [id, t] : peers.tracked) {
    auto item = roots.get(t.root);
    if (!item) continue;  // spawned this frame, or gone
    auto& [transform_mut, visibility_mut] = *item;
    fw::Transform& transform = transform_mut.write();
    // Kept for the hit test and the walking speed, which both need the movement of this frame.
    const fw::Vec3 before = transform.translation;
    // 1. Position.
    const PositionStep step = step_position(before, t.target, u);
    transform.translation = step.position;
    auto body = bodies.get(t.root);
    bool off_ground = false;
    // 2. Street traffic stands on dry, loaded ground or is hidden.
    if (t.street.street) {
      const bool cell = ground && (*ground)->has_cell_at(transform.translation);
      // Cars stand only on bridges that carry vehicles.
      const bool dry = ground && (*ground)->rivers.is_dry_ground(transform.translation, t.car);
      if (survival || !cell || !dry) {
        // Compared before writing, so that an unchanged visibility is not marked as changed.
        if (*visibility_mut != fw::Visibility::Hidden) visibility_mut.write() = fw::Visibility::Hidden;
        if (!t.collider_off && t.collider) commands.entity(*t.collider).try_insert(physics::bridge::ColliderDisabled{});
        t.collider_off = true;
        t.ground_valid = false;
        // Stops step 6 from showing the figure again after it was hidden here.
        off_ground = true;
      } else {
        if (t.collider_off && t.collider) commands.entity(*t.collider).try_remove<physics::bridge::ColliderDisabled>();
        t.collider_off = false;
        // Only cars are shown here; the visibility of a walking figure belongs to the distance cut
        // in step 6.
        if (t.car && *visibility_mut != fw::Visibility::Inherited) visibility_mut.write() = fw::Visibility::Inherited;
        // Taken before the ground height replaces y, so the vertical check compares blended
        // heights with each other.
        const fw::Vec3 at = transform.translation;
        if (!t.ground_valid || horizontal_distance_squared(at, t.ground_at) >= GROUND_RESAMPLE_HORIZONTAL_SQUARED ||
            std::abs(at.y - t.ground_at.y) >= GROUND_RESAMPLE_VERTICAL) {
          t.ground_height = (*ground)->height_at(at);
          t.ground_at = at;
          t.ground_valid = true;
        }
        // A pedestrian in an outfit stands on its soles.
        const apparel::WardrobeOutfit* outfit = body && std::get<2>(*body) ? &*std::get<2>(*body) : nullptr;
        transform.translation.y = t.ground_height + (!t.car && outfit ? outfit->sole_height() + 0.006f : 0.0f);
      }
    }
    // 3. Rotation, along the shorter arc.
    transform.rotation = transform.rotation.slerp(target_rotation(t.yaw, t.wreck, t.fall), u);
    // Follows position, ground and rotation, so the collider matches the root of this same frame.
    // Hidden traffic moves its collider too, which puts it in the right place when it is switched
    // on.
    if (t.collider) commands.entity(*t.collider).try_insert(peer_collider_transform(transform, t.car));
    // Without a local player the peers still move, but the steps below all need one.
    if (!player) continue;
    const LocalPlayer& me = **player;
    // 4. The driver figure near the player.
    if (t.car) {
      const bool wanted = t.driver.has_value() && !t.wreck;
      const bool changed = t.driver_figure && t.figure_appearance != t.driver;
      const FigureChange change =
          figure_change(t.driver_figure.has_value(), wanted, changed, distance_squared(me.position, transform.translation));
      // A respawn passes through both this block and the next one.
      if (change == FigureChange::Remove || change == FigureChange::Respawn) {
        commands.entity(*t.driver_figure).try_despawn();
        t.driver_figure.reset();
        t.figure_appearance.reset();
      }
      if (change == FigureChange::Spawn || change == FigureChange::Respawn) {
        // In the car's own frame: size 1.8 by 1.4 and wheelbase 2.7 put the seat at x -0.342, y
        // 0.13 and z -0.1215.
        fw::Transform seat = fw::Transform::from_xyz(t.car_size.x * -0.19f, t.car_size.y - 1.27f, t.wheelbase * -0.045f);
        seat.scale = {0.92f, 1.0f, 1.0f};
        t.driver_figure = commands.spawn(seat, fw::Visibility::Inherited, DriverFigure{}, fw::ChildOf{t.root}).id();
        t.figure_appearance = t.driver;
        // The driver sits; a street car's driver looks as its seed draws.
        if (figures && figures->attach)
          figures->attach(commands, *t.driver_figure, t.driver->model, t.street.street,
                          t.street.street ? t.driver->seed.value_or(0) : 0);
        // Queued after attach, so this full seat weight replaces one that attach may have
        // inserted.
        commands.entity(*t.driver_figure).insert(digitaltwin::scan_character::ScanSeated{1.0f});
      }
    }
    // 5. A peer car running into the walking player.
    if (t.car && !step.snapped && !me.driving && cooldown <= 0.0f && (!survival || t.name.empty()) &&
        car_hits_player({.from = before, .to = transform.translation, .yaw = t.yaw, .size = t.car_size,
                         .player = me.position, .dt = dt})) {
      // The local copy is raised as well, so a second car later in this loop cannot knock in the
      // same frame.
      cooldown = HIT_COOLDOWN_SECONDS;
      HIT_COOLDOWN.set(cooldown);
      ++counts.write().hits;
    }
    if (!body) continue;
    auto& [seated, locomotion, outfit] = *body;
    (void)outfit;
    // 6. The distance cut of walking figures, with their motion speed.
    if (locomotion && !off_ground) {
      const bool near = distance_squared(me.position, transform.translation) < SHOW_DISTANCE_SQUARED;
      const fw::Vec3 moved = transform.translation - before;
      // A jump or a figure out of range counts as standing still. The lower bound on dt avoids a
      // division by zero.
      const float speed = near && !step.snapped
                              ? std::sqrt(moved.x * moved.x + moved.z * moved.z) / std::max(dt, 0.001f)
                              : 0.0f;
      const fw::Visibility shown = near ? fw::Visibility::Inherited : fw::Visibility::Hidden;
      if (*visibility_mut != shown) visibility_mut.write() = shown;
      if ((*locomotion)->speed_mps != speed) (*locomotion).write().speed_mps = speed;
    }
    // 7. The seat weight of a walker.
    if (seated && !t.car) {
      const float w = next_seat_weight((*seated)->amount, t.seated, u);
      if ((*seated)->amount != w) (*seated).write().amount = w;
    }
  }
}

}  // namespace kelvo::game::network
