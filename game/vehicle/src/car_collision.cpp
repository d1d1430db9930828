/*
 * Moves the car's box through the world and turns impacts into lost speed, spin and dents.
 * move_and_collide sweeps the box, applies an impulse at a hit and passes hard hits to
 * record_dent, which updates one of four dent slots. dent_offset reads those slots back as a
 * displacement field over the car's body. unstick handles a car whose box already overlaps
 * something. Without queries a position counts as blocked and the car does not move.
 */
#include "kelvo/game/vehicle/car_collision.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvo::game::vehicle {
namespace {

// Sweeps look this far past the displacement and stop this short of a hit,
// so a car resting against a wall is still seen touching it.
constexpr float SWEEP_MARGIN = 0.018f;
// Its square, 9.61, is subtracted in record_dent so that a dent grows from zero at this speed;
// change both together.
constexpr float HARD_IMPACT_SPEED = 3.1f;

bool finite(fw::Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

fw::Quat yaw_rotation(float yaw) { return fw::Quat::from_rotation_y(yaw); }

bool loaded_dry(const CarGround& ground, fw::Vec3 p) { return ground.has_cell_at(p) && ground.is_dry_ground(p, true); }

void record_dent(DriveDynamics& d, const VehicleSpec& spec, float yaw, fw::Vec3 contact_offset, fw::Vec3 normal,
                 float impact) {
  const float mass = spec.tuning.mass;
  const float width = spec.size[0];
  const float length = spec.size[2];
  // Rises from 0 at the threshold speed toward 0.42. With mass 1500, integrity 100 and impact 10
  // the exponent is -1.76 and the amount about 0.35.
  const float amount =
      0.42f * (1.0f - std::exp(-(impact * impact - 9.61f) * (mass / 2.0f) / (spec.tuning.integrity * 385.0f)));
  const fw::Quat inverse = yaw_rotation(yaw).inverse();
  const fw::Vec3 local = inverse * contact_offset;
  const fw::Vec3 push_local = inverse * (-normal);
  // Compares shares of width and length, not distances. On a car 2 wide and 4 long, a contact at x
  // 0.9, z 1.5 gives 0.45 against 0.375 and counts as a side hit.
  const bool side = std::abs(local.x) / width > std::abs(local.z) / length;
  const std::size_t slot = side ? (local.x >= 0.0f ? DENT_SIDE_PLUS_X : DENT_SIDE_MINUS_X)
                                : (local.z >= 0.0f ? DENT_FRONT : DENT_REAR);
  Dent& dent = d.dents[slot];
  const float s = dent.strength;
  const fw::Vec3 contact{local.x, 0.48f, local.z};
  // A dent of comparable strength moves only 21% toward the new contact; a much weaker or unused
  // one jumps there.
  if (s != 0.0f && s >= 0.7f * amount) {
    dent.centre = contact * 0.21f + dent.centre * 0.79f;
  } else {
    dent.centre = contact;
  }
  // Points from the hit face into the car.
  const fw::Vec3 axis = side ? fw::Vec3{local.x >= 0.0f ? -1.0f : 1.0f, 0.0f, 0.0f}
                             : fw::Vec3{0.0f, 0.0f, local.z >= 0.0f ? -1.0f : 1.0f};
  dent.direction = (push_local * 0.15f + axis * 0.85f).normalize_or(fw::Vec3{});
  dent.radii = side ? fw::Vec3{0.54f, 0.53f, 0.92f} : fw::Vec3{0.88f, 0.58f, 0.86f};
  // Growth fades as the slot fills: strength 0.3 with amount 0.2 becomes 0.38, and at 0.5 nothing
  // is added.
  dent.strength = std::min(s + amount * (1.0f - 2.0f * s), 0.5f);
  d.dent_serial += 1;
}

// Ground left under the car: motion stops where the ground ends.
void stop_motion(DriveDynamics& d) {
  d.yaw_rate = 0.0f;
  d.velocity = {};
  d.rear_lock = 0.0f;
  d.slip_angle = 0.0f;
  d.slip = 0.0f;
  d.yaw_impulse = 0.0f;
}

}  // namespace

// Slightly smaller than the car: a width of 1.9 gives a half extent of 0.905, not 0.95.
fw::Vec3 car_box_half_extents(const VehicleSpec& spec) {
  return {spec.size[0] / 2.0f - 0.045f, 0.44f, spec.size[2] / 2.0f - 0.075f};
}

bool box_is_clear_at(const CarQueries* queries, fw::Vec3 half_extents, fw::Vec3 position, fw::Quat rotation) {
  if (!queries) return false;
  return !queries->box_overlaps(QueryBox{half_extents, position, rotation}, CAR_QUERY_FILTER);
}

bool vehicle_box_is_clear(const CarQueries* queries, const VehicleSpec& spec, fw::Vec3 position, fw::Quat rotation) {
  return box_is_clear_at(queries, car_box_half_extents(spec), position, rotation);
}

SweepResult sweep_box(const CarQueries* queries, fw::Vec3 half_extents, fw::Vec3 start, fw::Quat rotation,
                      fw::Vec3 displacement) {
  const float length = displacement.length();
  // A zero or non-finite displacement has no direction to cast along, so it reports no hit.
  if (!queries || !std::isfinite(length) || !(length > 0.0f)) return {};
  const fw::Vec3 d = displacement / length;
  const auto hit =
      queries->cast_box(QueryBox{half_extents, start, rotation}, d, length + SWEEP_MARGIN, CAR_QUERY_FILTER);
  if (!hit) return {};
  SweepResult out;
  out.hit = true;
  const float t = hit->distance;
  // Only these two statuses have their normal and point used. The normal is flattened so that a
  // hit does not change vertical speed; when nothing horizontal is left, it opposes the motion.
  if (hit->status == CastStatus::Converged || hit->status == CastStatus::Penetrating) {
    out.normal = fw::Vec3{hit->normal.x, 0.0f, hit->normal.z}.normalize_or(-d);
    // Relative to the box centre at the moment of contact, not at the start.
    out.contact_offset = hit->point - start - d * t;
  } else {
    out.normal = -d;
  }
  // For a displacement of 0.5, a hit at 0.3 leaves 0.282 free and a hit at 0.51 leaves 0.492.
  out.free_distance = std::min(length, std::max(t - SWEEP_MARGIN, 0.0f));
  return out;
}

bool can_shift_box(const CarQueries* queries, const VehicleSpec& spec, fw::Vec3 position, fw::Quat rotation,
                   fw::Vec3 offset) {
  if (!queries) return false;
  if (!vehicle_box_is_clear(queries, spec, position + offset, rotation)) return false;
  // The path is swept 0.3 higher than the end position was tested, so obstacles below the raised
  // box do not block the shift.
  return !sweep_box(queries, car_box_half_extents(spec), position + fw::Vec3{0.0f, 0.3f, 0.0f}, rotation, offset)
              .hit;
}

MoveResult move_and_collide(const CarQueries* queries, const VehicleSpec& spec, const CarGround& ground,
                            DriveDynamics& d, fw::Vec3 p, float old_yaw, float new_yaw, fw::Vec3& v, float dt) {
  if (!queries) return {{}, {}, old_yaw};
  const fw::Vec3 half = car_box_half_extents(spec);
  float yaw = new_yaw;
  // The turn is tested on the spot before any movement; if it is blocked, the old yaw stays and
  // the collision spin is dropped.
  if (new_yaw != old_yaw && !box_is_clear_at(queries, half, p, yaw_rotation(new_yaw))) {
    d.yaw_impulse = 0.0f;
    yaw = old_yaw;
  }
  const fw::Quat rotation = yaw_rotation(yaw);
  const float mass = spec.tuning.mass;
  const float width = spec.size[0];
  const float length = spec.size[2];
  float remaining = dt;
  fw::Vec3 moved{};
  // The second pass spends the time left after a hit on the deflected velocity, which lets the car
  // slide along a wall.
  for (int pass = 0; pass < 2; ++pass) {
    const fw::Vec3 s = v * remaining;
    if (s.length_squared() < 1e-10f) break;
    if (!loaded_dry(ground, p + moved + s)) {
      stop_motion(d);
      v = {};
      const bool any = moved.length_squared() > 0.0f;
      return {moved, {}, any ? yaw : old_yaw};
    }
    const SweepResult sweep = sweep_box(queries, half, p + moved, rotation, s);
    if (!sweep.hit) {
      moved += s;
      break;
    }
    const fw::Vec3 n = sweep.normal;
    const fw::Vec3 c = sweep.contact_offset;
    const float impact = std::max(-v.dot(n), 0.0f);
    // Harder hits bounce less: 0.111 at impact 5, down to 0.035 from 25 upward.
    const float restitution = std::clamp(0.13f - 0.0038f * impact, 0.035f, 0.12f);
    const float inertia = (width * width + length * length) * mass / 12.0f;
    // Lever arm of the contact about the vertical axis. A central hit has arm 0 and takes the full
    // impulse, turning -5 along the normal into about +0.56; an off-centre hit puts part of it
    // into spin.
    const float arm = n.x * c.z - n.z * c.x;
    const float impulse = (1.0f + restitution) * impact / (arm * arm / inertia + 1.0f / mass);
    d.yaw_impulse = std::clamp(d.yaw_impulse + arm * impulse / inertia, -1.35f, 1.35f);
    d.impact_speed = std::max(d.impact_speed, impact);
    if (impact >= HARD_IMPACT_SPEED) {
      d.impact_count += 1;
      d.impact_energy = mass / 2.0f * impact * impact;
      record_dent(d, spec, yaw, c, n, impact);
    }
    const float g = sweep.free_distance / s.length();
    moved += s * g;
    v += n * (impulse / mass);
    const float into = v.dot(n);
    // An off-centre impulse can leave speed into the wall; removing it keeps the next pass from
    // pushing against the same surface.
    if (into < 0.0f) v -= n * into;
    remaining *= 1.0f - g;
  }
  return {moved, v, yaw};
}

// Empty both when the car is not stuck and when no free place is found.
std::optional<CarPose> unstick(const CarQueries* queries, const VehicleSpec& spec, const CarGround& ground,
                               fw::Vec3 position, float yaw, const std::optional<CarPose>& last_safe) {
  if (!queries || vehicle_box_is_clear(queries, spec, position, yaw_rotation(yaw))) return std::nullopt;
  if (last_safe) {
    const float dx = last_safe->position.x - position.x;
    const float dz = last_safe->position.z - position.z;
    // The last safe pose is used only within 2 units horizontally, and only if it is still on
    // loaded dry ground and clear.
    if (dx * dx + dz * dz <= 4.0f && finite(last_safe->position) && loaded_dry(ground, last_safe->position) &&
        vehicle_box_is_clear(queries, spec, last_safe->position, yaw_rotation(last_safe->yaw))) {
      return last_safe;
    }
  }
  static constexpr float RINGS[] = {0.045f, 0.1f, 0.22f, 0.44f, 0.8f, 1.35f};
  const fw::Quat rotation = yaw_rotation(yaw);
  // Smallest ring first, so the car is shifted by the shortest distance that works; the yaw is
  // kept.
  for (const float r : RINGS) {
    for (int j = 0; j < 8; ++j) {
      const float angle = yaw + static_cast<float>(j) * (std::numbers::pi_v<float> / 4.0f);
      const fw::Vec3 candidate{position.x + std::sin(angle) * r, position.y, position.z + std::cos(angle) * r};
      if (!loaded_dry(ground, candidate)) continue;
      if (vehicle_box_is_clear(queries, spec, candidate, rotation)) return CarPose{candidate, yaw};
    }
  }
  return std::nullopt;
}

fw::Vec3 dent_offset(const std::array<Dent, 4>& dents, fw::Vec3 p) {
  fw::Vec3 sum{};
  for (const Dent& dent : dents) {
    if (!(dent.strength > 0.0f)) continue;
    const fw::Vec3 d = p - dent.centre;
    const fw::Vec3 q = d / dent.radii;
    // The weight is 1 at the centre and falls smoothly to 0 at the ellipsoid's surface; halfway
    // out it is 0.75 squared, about 0.56.
    const float m = std::max(1.0f - q.dot(q), 0.0f);
    const float w = m * m;
    if (w == 0.0f) continue;
    // Between 0.01 and 0.25, varying with position, so the dented surface looks uneven.
    const float ripple = 0.13f + 0.12f * std::sin(17.0f * d.x + 19.0f * d.y + 14.0f * d.z);
    sum += fw::Vec3{dent.direction.x, dent.direction.y + ripple, dent.direction.z} * (dent.strength * w);
  }
  // Overlapping dents add up, so the total is held to a length of 0.54, whose square is 0.2916.
  if (sum.length_squared() > 0.2916f) sum = sum * (0.54f / sum.length());
  return sum;
}

}  // namespace kelvo::game::vehicle
