/*
 * Moves and poses the avatar and the pedestrians in move_characters, which gathers the frame's
 * state and leaves most decisions to small functions of plain inputs. Pedestrians go through
 * step_pedestrian, which follows a route, dodges obstacles and changes the Character it is given;
 * the caller grounds the result and writes it back. The avatar takes its place from the venue or
 * the physics body, and its look from the active preset in Wardrobe, which also carries avatar_yaw
 * between frames.
 */
#include "kelvo/game/characters/locomotion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/traversal.hpp"
#include "kelvo/game/characters/character_status.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game::characters {
namespace {

namespace sc = digitaltwin::scan_character;
namespace hair = digitaltwin::hair;

constexpr float WALK_SPEED = 1.0f;
constexpr float STEP_CAP = 0.1f;
constexpr float PAUSE = 1.5f;
constexpr float AVATAR_TURN_RATE = 16.0f;
constexpr float PEDESTRIAN_TURN_RATE = 12.0f;
constexpr float FEET_BELOW_CENTRE = 0.86f;
constexpr float ABOVE_GROUND = 0.006f;
constexpr float VENUE_FLOOR = 70.0f;
constexpr float KEEP_AWAY = 0.72f;
constexpr float PROBE = 0.85f;
// Radians, tried in this order; the first clear one wins. Zero is straight ahead, the positive
// ones bend to the side the character currently favours, and the negative ones try the other side
// only after those fail.
constexpr float STEER_ANGLES[] = {0.0f, 0.55f, 1.05f, 1.58f, 2.06f, -0.55f, -1.05f, -1.58f, -2.06f};

fw::Quat yaw_rotation(float yaw) { return fw::Quat::from_rotation_y(yaw); }

float horizontal(fw::Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

fw::Vec2 rotate(fw::Vec2 v, float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {v.x * c - v.y * s, v.x * s + v.y * c};
}

// Distance from `p` to the segment a..b.
float segment_distance(fw::Vec2 a, fw::Vec2 b, fw::Vec2 p) {
  const fw::Vec2 ab = b - a, ap = p - a;
  const float len2 = ab.x * ab.x + ab.y * ab.y;
  const float t = len2 > 0.0f ? std::clamp((ap.x * ab.x + ap.y * ab.y) / len2, 0.0f, 1.0f) : 0.0f;
  return horizontal(p - (a + ab * t));
}

// An obstacle at KEEP_AWAY or further rejects a path that would pass closer than that. One already
// nearer rejects only a path leading toward it: a distance test would reject every direction
// there, as the path starts inside the limit, and the walker could not get free.
bool probe_rejected(fw::Vec2 at, fw::Vec2 probe, std::span<const fw::Vec2> obstacles) {
  for (const fw::Vec2& o : obstacles) {
    const fw::Vec2 away = at - o;
    if (horizontal(away) >= KEEP_AWAY) {
      if (segment_distance(at, at + probe, o) < KEEP_AWAY) return true;
    } else if (probe.x * away.x + probe.y * away.y < 0.0f) {
      return true;
    }
  }
  return false;
}

bool same_hair(const hair::WardrobeHair& a, const hair::WardrobeHair& b) {
  return a.haircut == b.haircut && a.length == b.length && a.color == b.color && a.sheen == b.sheen &&
         a.female == b.female;
}

}  // namespace

// Gives the same angle within -pi to pi, so a difference of 3pi/2 becomes -pi/2 and a turn takes
// the short way.
float wrap_angle(float a) { return std::atan2(std::sin(a), std::cos(a)); }

// k is the time left, counting down from KNOCKDOWN_SECONDS. a rises over the first 0.32 seconds
// and b falls over the last 0.8, so the tilt is zero at both ends and at most 1.47 radians, about
// 84 degrees.
float knockdown_tilt(float k) {
  const float a = std::clamp((KNOCKDOWN_SECONDS - k) / 0.32f, 0.0f, 1.0f);
  const float b = std::clamp(k / 0.8f, 0.0f, 1.0f);
  const float f = a * b;
  return 1.47f * f * f * (3.0f - 2.0f * f);
}

const char* gait_label(float speed, bool jumped, bool driving) {
  if (jumped && !driving) return "Jump";
  if (speed >= 4.45f) return "Sprint";
  if (speed >= 2.225f) return "Run";
  if (speed > 0.24f) return "Walk";
  return "Idle";
}

// Advances a running traversal or starts one. While one runs, take_off is ignored and speed and
// side keep their starting values; at its end only state and elapsed are reset, so side survives
// to be flipped by the next start.
sc::ScanTraversal next_traversal(const sc::ScanTraversal& now, bool take_off, float speed, float dt) {
  if (now.state == 1) {
    sc::ScanTraversal next = now;
    next.elapsed += dt;
    if (sc::traversal_sample(next.elapsed).phase == sc::TRAVERSAL_DONE) {
      next.state = 0;
      next.elapsed = 0.0f;
    }
    return next;
  }
  if (!take_off || !(speed >= RUN_TAKE_OFF)) return now;
  return sc::ScanTraversal{.state = 1, .elapsed = 0.0f, .speed = speed, .side = now.side < 0.0f ? 1.0f : -1.0f};
}

float next_avatar_yaw(float yaw, const AvatarYawInputs& in) {
  const float behind = in.view_yaw + std::numbers::pi_v<float>;
  float target = behind;
  // On foot outside survival and the range, an avatar faster than 0.24 faces its velocity. One
  // standing there, or driving in any mode, keeps its yaw in view 2. The remaining cases face
  // view_yaw plus half a turn.
  if ((!in.survival && !in.range_active) || in.driving) {
    if (in.speed > 0.24f && !in.driving)
      target = std::atan2(in.velocity.x, in.velocity.y);
    else if (in.view == 2)
      target = yaw;
  }
  if ((in.survival && in.combat_view == 2) || in.range_active) return target;
  // The exponential makes the easing independent of frame rate: at 60 frames a second each closes
  // about 23 percent of the gap, and two half-length frames close as much as one whole.
  return yaw + (1.0f - std::exp(-AVATAR_TURN_RATE * in.dt)) * wrap_angle(target - yaw);
}

bool avatar_shown(const AvatarShowInputs& in) {
  if (in.driving) return in.car_present && in.car_ready;
  if (in.in_venue) return true;
  if (in.range_active) return in.range_transition <= 0.02f;
  return in.survival || in.view != 3;
}

bool pedestrian_shown(bool survival, std::uint8_t tier, float horizontal_distance, float distance, bool avatar_ready) {
  if (survival || !avatar_ready) return false;
  if (tier == 0 && !(horizontal_distance < ECO_SHOW_DISTANCE)) return false;
  return distance < SHOW_DISTANCE;
}

// Walks c one step along its route and returns the new position, which the caller must store.
// c.phase tells the leg and its pause, not the distance walked: it stands still during the walk
// until arrival pushes it past the end of the leg.
PedestrianStep step_pedestrian(Character& c, fw::Vec3 position, const PedestrianWorld& w) {
  const PedestrianRoute& route = PEDESTRIAN_ROUTES[c.route < PEDESTRIAN_ROUTES.size() ? c.route : 0];
  const fw::Vec2 start{route.start.x, route.start.z}, end{route.end.x, route.end.z};
  const float length = horizontal(end - start);
  // A 10 m route has a cycle of 11.5, so phases 0 to 11.5 are the way out with its pause and 11.5
  // to 23 the way back.
  const float cycle = length + PAUSE;
  const float dt = std::min(w.dt, STEP_CAP);
  PedestrianStep out;
  out.position = position;
  // The car's box, in the car's frame.
  const fw::Vec3 offset = position - w.player;
  // Turning x and z by the car's yaw undoes the car's rotation about y, so the box test needs only
  // half extents: 1.25 across, 2.65 along, 1.8 up or down.
  const fw::Vec2 local = rotate({offset.x, offset.z}, w.car_yaw);
  out.in_car_box = w.driving && std::abs(local.x) < 1.25f && std::abs(local.y) < 2.65f && std::abs(offset.y) < 1.8f;
  // A hit needs more than 2.5 of speed, forward or backward, and starts the timer only when none
  // is running, so staying in the box does not prolong a fall under way.
  if (out.in_car_box && std::abs(w.forward_speed) > 2.5f && c.knockdown <= 0.0f) c.knockdown = KNOCKDOWN_SECONDS;
  // The full frame time is used here, not the capped dt, so a fall lasts its real time through a
  // slow frame.
  c.knockdown = std::max(c.knockdown - w.dt, 0.0f);
  const bool back = std::fmod(c.phase, 2.0f * cycle) >= cycle;
  const fw::Vec2 from = back ? end : start, to = back ? start : end;
  const float progress = std::fmod(c.phase, cycle);
  if (c.knockdown > 0.0f || out.in_car_box) return out;
  if (progress >= length) {
    c.phase += dt;  // the pause at the end of a leg
    return out;
  }
  const fw::Vec2 at{position.x, position.z};
  const fw::Vec2 dir = (to - from) * (1.0f / length);
  const fw::Vec2 rel = at - from;
  const float t = std::clamp(rel.x * dir.x + rel.y * dir.y, 0.0f, length);
  // Aims 0.85 m further along the leg rather than at its end, which draws the walker back to the
  // line after a detour. On a 10 m leg, t of 4 aims at 4.85 and t of 9.5 at 10.
  const fw::Vec2 d = from + dir * std::min(t + PROBE, length) - at;
  const float dl = horizontal(d);
  fw::Vec2 step{};
  if (dl >= 0.001f) {
    const fw::Vec2 ahead = d * (1.0f / dl);
    for (float angle : STEER_ANGLES) {
      const fw::Vec2 direction = rotate(ahead, -angle * c.side);
      const float probe_length = std::min(dl, PROBE);
      if (probe_rejected(at, direction * probe_length, w.obstacles)) continue;
      if (w.blocked && w.blocked(position + fw::Vec3{0.0f, 0.8f, 0.0f}, {direction.x, 0.0f, direction.y}, probe_length))
        continue;
      step = direction * std::min(dt * WALK_SPEED, dl);
      // Remembers the side that worked. With side 1, angle -0.55 turns by +0.55; after the flip,
      // angle +0.55 gives that same turn and is tried early next time, so the walker does not
      // waver between sides.
      if (angle < 0.0f) c.side = -c.side;
      break;
    }
  }
  out.position.x += step.x;
  out.position.z += step.y;
  const fw::Vec2 now{out.position.x, out.position.z};
  const float left = horizontal(to - now);
  bool crowded = false;
  for (const fw::Vec2& o : w.obstacles)
    if (horizontal(o - to) < KEEP_AWAY) crowded = true;
  // Arrival means within 0.08 m, or near an end that someone occupies, as the walker would
  // otherwise wait for the place to clear. The addition lifts progress to length plus dt, which
  // starts the pause: with length 10 and progress 0.02, phase gains 9.98 plus dt.
  if (left < 0.08f || (t > length - 0.9f && left < 0.95f && crowded)) c.phase += (length - progress) + dt;
  if (step.x != 0.0f || step.y != 0.0f) {
    out.step = step;
    out.speed = horizontal(step) / dt;
    c.yaw += (1.0f - std::exp(-PEDESTRIAN_TURN_RATE * dt)) * wrap_angle(std::atan2(step.x, step.y) - c.yaw);
  }
  return out;
}

void move_characters(fw::Res<fw::Time<>> time, fw::Option<fw::Res<VenueRoom>> venue,
                     fw::Option<fw::Res<fw::Time<fw::Fixed>>> fixed, fw::Res<vehicle::Drive> drive_res,
                     fw::Option<fw::Res<weapons::WeaponRange>> range, fw::Res<ViewFocus> focus_res,
                     fw::Query<const vehicle::BodyPose&, fw::With<engine::CharacterMotion>> walker,
                     fw::Option<fw::Res<engine::DynamicQualityController>> quality,
                     fw::Option<fw::Res<world::CityGround>> ground, engine::PhysicsQueries physics,
                     fw::Option<fw::Res<network::Peers>> peers, fw::ResMut<Wardrobe> wardrobe_res,
                     fw::Query<CharacterItem> characters) {
  const float dt = time->delta_secs();
  const vehicle::Drive& drive = *drive_res;
  const ViewFocus& focus = *focus_res;
  const bool in_venue = venue && (*venue)->is_open();
  const bool range_active = range && (*range)->active;
  // The range's transition: how far its inspect view has blended in.
  const float transition = range ? (*range)->inspect_blend : 0.0f;
  const bool survival = SURVIVAL_MODE.get();
  const std::uint8_t combat_view = COMBAT_VIEW_MODE.get();
  const std::uint8_t tier =
      quality ? static_cast<std::uint8_t>((*quality)->applied().profile) : std::uint8_t{1};
  Wardrobe& w = wardrobe_res.write();
  if (w.active >= PRESET_COUNT) w.active = 0;
  const fw::Vec2 velocity = in_venue ? fw::Vec2{(*venue)->velocity[0], (*venue)->velocity[1]}
                                     : fw::Vec2{focus.focus_velocity.x, focus.focus_velocity.z};
  const float speed = horizontal(velocity);
  w.gait = gait_label(speed, drive.jumped, drive.driving());
  w.avatar_yaw = next_avatar_yaw(w.avatar_yaw, AvatarYawInputs{.dt = dt,
                                                               .speed = speed,
                                                               .velocity = velocity,
                                                               .driving = drive.driving(),
                                                               .survival = survival,
                                                               .range_active = range_active,
                                                               .view = w.view,
                                                               .combat_view = combat_view,
                                                               .view_yaw = drive.view_yaw});
  w.pedestrians = 0;
  for (auto [character, visibility, transform, locomotion, scan, outfit, asset, garments, groom_hair, face, settings, jump,
             seated, traversal, rest, motion, perf] : characters) {
    bool shown = false;
    float walk = 0.0f;
    if (character->kind == CharacterKind::Pedestrian) {
      Character c = *character;
      const fw::Vec3 here = transform->translation;
      std::vector<fw::Vec2> obstacles = peers ? network::peers_near(**peers, here) : std::vector<fw::Vec2>{};
      const fw::Vec3 to_player = focus.focus - here;
      // The player on foot is one more obstacle when within 2 m horizontally. While driving it is
      // left out, as step_pedestrian tests the car's box itself.
      if (!drive.driving() && std::abs(to_player.y) < 1.8f &&
          to_player.x * to_player.x + to_player.z * to_player.z < 4.0f)
        obstacles.push_back({focus.focus.x, focus.focus.z});
      PedestrianWorld world{.dt = dt,
                            .player = focus.focus,
                            .driving = drive.driving(),
                            .car_yaw = drive.car_yaw,
                            .forward_speed = drive.forward_speed,
                            .obstacles = obstacles,
                            .blocked = [&](fw::Vec3 from, fw::Vec3 direction, float length) {
                              return engine::cast_physics_shape(
                                         physics, engine::CollisionShape::ball(0.3f), fw::Transform::from_translation(from),
                                         {direction.x, direction.y, direction.z}, length,
                                         engine::PhysicsCastFilter{engine::CollisionLayers{8u, 1u}, std::nullopt})
                                  .has_value();
                            }};
      const PedestrianStep step = step_pedestrian(c, here, world);
      fw::Vec3 at = step.position;
      const fw::Vec3 rel = at - focus.focus;
      // scan_ready is set by the avatar's pass through this loop, so a pedestrian visited before
      // it sees the previous frame's value.
      shown = pedestrian_shown(survival, tier, std::sqrt(rel.x * rel.x + rel.z * rel.z), rel.length(), w.scan_ready);
      if (shown) {
        at.y = (ground ? (*ground)->height_at(at) : 0.0f) + outfit->sole_height() + ABOVE_GROUND;
        if (asset.resident_tier != 255) ++w.pedestrians;
      }
      if (c.route < w.street_poses.size()) w.street_poses[c.route] = {at.x, at.y, at.z, c.knockdown};
      walk = shown && (step.step.x != 0.0f || step.step.y != 0.0f) ? step.speed : 0.0f;
      fw::Transform& t = transform.write();
      t.translation = at;
      // The tilt is applied first and the yaw after it, so the body tips along the way it faces.
      t.rotation = yaw_rotation(c.yaw) * fw::Quat::from_rotation_x(knockdown_tilt(c.knockdown));
      // These four are the fields step_pedestrian changes; a further one changed there could be
      // lost unless it is compared here too.
      if (!(c.phase == character->phase && c.knockdown == character->knockdown && c.yaw == character->yaw &&
            c.side == character->side))
        character.write() = c;
    } else {
      const std::size_t p = w.active;
      const CharacterPreset& preset = CHARACTER_PRESETS[p];
      if (!w.outfits[p]) w.outfits[p] = preset_outfit(p);
      if (*outfit != *w.outfits[p]) outfit.write() = *w.outfits[p];
      if (scan->sex != preset.sex) scan.write().sex = preset.sex;
      const auto& f = preset.face;
      const sc::ScanFace wanted_face{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]};
      if (*face != wanted_face) face.write() = wanted_face;
      const Groom groom = w.grooms[p].value_or(default_groom(p));
      // Hair waits until the loaded body is of the preset's sex, so new hair is not put on the old
      // body during a switch.
      if (asset.resident_body() == preset.sex) {
        hair::WardrobeHair wanted;
        wanted.female = preset.sex == BodySex::Female;
        wanted.haircut = groom.haircut;
        wanted.length = groom.length / 100.0f;
        wanted.color = {groom.color[0] / 255.0f, groom.color[1] / 255.0f, groom.color[2] / 255.0f};
        wanted.sheen = groom.sheen / 100.0f;
        if (!same_hair(*groom_hair, wanted)) {
          groom_hair.write() = wanted;
          settings.write().head_radius = sc::scalp_head_radius(preset.sex);
        }
      }
      w.scan_ready = asset.resident_tier != 255;
      fw::Vec3 at{};
      if (in_venue) {
        at = {(*venue)->position[0], VENUE_FLOOR + 0.055f * (*venue)->seated_blend, (*venue)->position[1]};
      } else {
        // Only the first body is used. Its pose is blended between two physics steps: an overstep
        // of 0.25 gives a quarter of the way from previous to current. Without the fixed clock the
        // current pose is taken.
        for (const vehicle::BodyPose& pose : walker) {
          const float alpha = fixed ? static_cast<float>(fixed->overstep_fraction()) : 1.0f;
          at = pose.previous + (pose.current - pose.previous) * alpha;
          break;
        }
        at.y -= FEET_BELOW_CENTRE;
      }
      shown = avatar_shown(AvatarShowInputs{.driving = drive.driving(),
                                            .car_present = drive.car_present,
                                            .car_ready = drive.car_ready,
                                            .in_venue = in_venue,
                                            .range_active = range_active,
                                            .range_transition = transition,
                                            .survival = survival,
                                            .view = w.view});
      const float floor =
          !drive.driving() && !in_venue && shown && ground ? (*ground)->height_at(at) : at.y;
      const float sole = outfit->sole_height();
      // The max lifts the avatar out of the ground but leaves it in the air during a jump.
      at.y = std::max(at.y, floor) + sole + ABOVE_GROUND;
      w.body_triangles = asset.body_triangles;
      w.blink = asset.eyelid;
      w.face = asset.resident_face.fields();
      w.garment_triangles = garments.garment_triangles;
      w.cloth_particles = garments.cloth_particles;
      w.cloth_displacement = garments.cloth_displacement;
      w.tier = garments.tier;
      w.scan_sex = asset.resident_sex;
      w.failed = asset.failed;
      w.ground_height = floor;
      w.root_height = at.y;
      w.sole_lift = sole;
      // 255 marks that no hair figures were taken this frame; the other hair fields then keep
      // their old values.
      w.hair_tier = 255;
      if (perf && motion && rest && rest->revision == motion->revision && groom_hair->haircut == groom.haircut) {
        w.hair_style = groom.haircut;
        w.hair_guides = motion->guides.size();
        float root = 0.0f, tip = 0.0f;
        const std::size_t n = std::min(rest->guides.size(), motion->guides.size());
        for (std::size_t g = 0; g < n; ++g) {
          const auto& a = rest->guides[g];
          const auto& b = motion->guides[g];
          if (a.empty() || b.empty()) continue;
          root = std::max(root, (a.front() - b.front()).length());
          tip = std::max(tip, (a.back() - b.back()).length());
        }
        w.hair_root_error = root;
        w.hair_tip_offset = tip;
        w.hair_status = static_cast<std::uint8_t>(motion->status);
        w.hair_tier = perf->level;
      }
      const float knock = std::max(KNOCKDOWN.get(), HIT_COOLDOWN.get());
      fw::Transform& t = transform.write();
      t.translation = at;
      t.rotation = yaw_rotation(in_venue ? (*venue)->heading : w.avatar_yaw) *
                   fw::Quat::from_rotation_x(knockdown_tilt(knock));
      t.scale = {1.0f, 1.0f, 1.0f};
      // The take-off is the first frame of a jump; a traversal replaces the
      // jump's pose while it runs.
      const bool take_off = !in_venue && drive.jumped && !drive.driving() && jump->stage == 0;
      const sc::ScanTraversal move = next_traversal(*traversal, take_off, speed, dt);
      if (move.state != traversal->state || move.elapsed != traversal->elapsed || move.side != traversal->side)
        traversal.write() = move;
      if (!in_venue && drive.jumped && !drive.driving()) {
        // Progress follows vertical speed: 4.5 upward gives 0, the top of the jump 0.5, and 4.5
        // downward 1.
        const sc::ScanJumpProgress wanted{1, std::clamp((4.5f - drive.vertical_speed) / 9.0f, 0.0f, 1.0f)};
        // Sets stage to 1, which makes take_off false on the next frame; this must therefore stay
        // after the take_off test.
        if (jump->stage != wanted.stage || jump->progress != wanted.progress) jump.write() = wanted;
      } else if (jump->stage != 0) {
        jump.write() = sc::ScanJumpProgress{};
      }
      float seat = 0.0f;
      if (drive.driving()) {
        seat = 1.0f;
        walk = 0.0f;
      } else {
        seat = in_venue ? (*venue)->seated_blend : drive.sit_blend;
        walk = speed;
      }
      if (seated->amount != seat) seated.write().amount = seat;
    }
    const fw::Visibility wanted = shown ? fw::Visibility::Inherited : fw::Visibility::Hidden;
    if (*visibility != wanted) visibility.write() = wanted;
    const float reported = shown ? walk : 0.0f;
    if (locomotion->speed_mps != reported) locomotion.write().speed_mps = reported;
  }
}

}  // namespace kelvo::game::characters
