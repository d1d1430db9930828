// One frame of a garment's cloth: the particles follow the posed skeleton,
// the legs become capsules, the particles are carried across the
// character's move (or restarted on the body after a teleport), then fixed
// sub-steps integrate gravity, wind and the pull to the body and solve the
// distance constraints, contact pairs, tethers, offset limits and the leg
// push; the mesh write-back closes the frame.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fw/math/mat3.hpp"
#include "kelvo/digitaltwin/apparel/garment_cloth.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/smoothstep.hpp"

namespace kelvo::apparel {

namespace {

using digitaltwin::scan_character::blend_joint_pair;
using digitaltwin::scan_character::clamp01;
using digitaltwin::scan_character::smooth01;

constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;
// A move of the character beyond these restarts the cloth on the body.
constexpr float TELEPORT_DISTANCE = 0.35f;
// Compares a transformed axis with its last value, so scale counts too; without scaling, 0.65 is a
// turn of about 38 degrees in one frame.
constexpr float TELEPORT_AXIS_CHANGE = 0.65f;
// Matches the cap of three substeps on time_accumulator in step.
constexpr int MAX_SUBSTEPS = 3;
constexpr float MAX_WIND = 12.0f;        // world wind, m/s
constexpr float MAX_LOCAL_WIND = 15.0f;  // after the inverse transform
constexpr float MAX_GRAVITY = 12.0f;
// Rest height at which the leg push ends; it ramps in below and is full from 0.74 down.
constexpr float PUSH_TOP = 0.96f;

// A zero vector never reaches the division, and a NaN vector passes through unchanged.
void scale_to_at_most(fw::Vec3& v, float limit) {
  if (v.length_squared() > limit * limit) v = v * (limit / v.length());
}

// The normalised vector, or zero when 1/length is not a positive finite number.
fw::Vec3 unit_or_zero(fw::Vec3 v) { return v.normalize_or_zero(); }

}  // namespace

// Gives the amount added to the leg radii, from -0.03 at a spread of 0.045 or less to
// leg_inflation at 0.19 or more. Zero, negative or NaN leg_inflation switches both the swelling
// and the shrinking off.
float stride_inflation(const Rig& rig, float leg_inflation) noexcept {
  if (!(leg_inflation > 0.0f)) return 0.0f;
  const auto& legs = rig.foot_points;
  // How far knee and ankle stand before or behind the hip: a wide stride
  // swells the capsules, a closed one shrinks them.
  const float a = std::max(std::abs(legs[1].z - legs[0].z), std::abs(legs[2].z - legs[0].z));
  const float b = std::max(std::abs(legs[6].z - legs[5].z), std::abs(legs[7].z - legs[5].z));
  const float s = smooth01(clamp01((std::max(a, b) - 0.045f) / 0.145f));
  return leg_inflation * s + (1.0f - s) * -0.03f;
}

float GarmentCloth::step(fw::Mesh& mesh, const fw::Mat4& transform, fw::Vec3& wind, float dt, std::uint64_t budget,
                         const Rig* rig) {
  mesh_dirty = false;
  last_substeps = 0;
  // Idle exit: nothing to simulate, no skeleton, and no displacement left in the mesh. Dropping
  // previous_transform makes the next active frame that gets that far restart on the body.
  if (budget == 0 && rig == nullptr && last_displacement == 0.0f) {
    previous_transform.reset();
    has_anchors = false;
    time_accumulator = 0.0f;
    if (body_link) body_link->rig_seen = false;
    return 0.0f;
  }
  const ClothJointMatrices* joints = rig != nullptr ? &rig->joint_matrices : nullptr;

  // Follow the skeleton.
  bool toggled = false;
  std::optional<BodyCapsuleSet> capsule_set;
  if (body_link) {
    // When the rig appears or vanishes, targets jump between posed and rest places. The carry
    // below is skipped then, and the restart further down puts the particles on their new targets.
    toggled = (rig != nullptr) != body_link->rig_seen;
    body_link->rig_seen = rig != nullptr;
    const std::size_t n = std::min(particles.size(), body_link->particle_skin.size());
    for (std::size_t i = 0; i < n; ++i) {
      ClothParticle& p = particles[i];
      const fw::Mat4 f =
          joints != nullptr ? blend_joint_pair(*joints, body_link->particle_skin[i]) : fw::Mat4::IDENTITY;
      const fw::Vec3 old = p.target;
      p.target = f.transform_point3(p.rest);
      p.frame = f;
      // A nearly singular frame has no usable inverse, so identity stands in.
      p.inverse_frame = std::abs(f.determinant()) > 1e-4f ? f.inverse() : fw::Mat4::IDENTITY;
      if (p.pinned()) {
        p.position = p.target;
        p.previous = p.target;
      } else if (!toggled) {
        // Stiff particles ride along with the skeleton, free ones stay behind for the spring to
        // pull in: at inverse mass 0.25 a particle takes 75 % of the move. Shifting previous as
        // well leaves its velocity alone.
        const fw::Vec3 carried = (p.target - old) * (1.0f - p.inverse_mass);
        p.position += carried;
        p.previous += carried;
      }
    }
    if (rig != nullptr && body_link->collide_body) {
      capsule_set =
          BodyCapsuleSet::of_rig(*rig, body_link->leg_radii, stride_inflation(*rig, leg_inflation), coat_mode);
    }
  }
  const BodyCapsuleSet* capsules = capsule_set ? &*capsule_set : nullptr;
  if (solver_iterations == 0) return write_mesh(mesh, joints, capsules);

  // The character's transform: a broken one puts the cloth back on the body.
  const float det = transform.determinant();
  // The negated comparison also catches a NaN determinant. Clearing previous_transform forces a
  // restart on the next valid frame, and the null joints keep the write-back in the rest frame
  // without a leg push.
  if (!transform.is_finite() || !(std::abs(det) >= 1e-8f)) {
    previous_transform.reset();
    has_anchors = false;
    time_accumulator = 0.0f;
    wind_phase = 0.0f;
    for (ClothParticle& p : particles) p.position = p.previous = p.target;
    return write_mesh(mesh, nullptr, nullptr);
  }
  const fw::Mat4 inv = transform.inverse();
  // Copied before it is overwritten: the teleport test and the carry across the move both need
  // last frame's transform.
  const std::optional<fw::Mat4> old = previous_transform;
  previous_transform = transform;

  // A missing old transform must end in a restart, because the code below dereferences it. A zero
  // budget restarts every time, which holds the cloth on the body.
  bool restart = budget == 0 || toggled || !old;
  if (!restart) {
    const auto changed = [&](fw::Vec3 axis) {
      return (transform.transform_vector3(axis) - old->transform_vector3(axis)).length() > TELEPORT_AXIS_CHANGE;
    };
    restart = (transform.w_axis.xyz() - old->w_axis.xyz()).length() > TELEPORT_DISTANCE || changed(fw::Vec3::Y) ||
              changed(fw::Vec3::Z);
  }
  if (restart) {
    time_accumulator = 0.0f;
    wind_phase = 0.0f;
    for (ClothParticle& p : particles) p.position = p.previous = p.target;
    if (budget != 0 && joints != nullptr) {
      // Seeding the anchors here makes the next follow_anchors measure one frame's movement and
      // not the jump that caused the restart.
      for (ClothAnchor& a : anchors)
        a.last_point = blend_joint_pair(*joints, a.skin).transform_point3(particles.at(a.particle).rest);
      has_anchors = true;
    } else {
      has_anchors = false;
    }
    return write_mesh(mesh, joints, capsules);
  }

  if (!(dt > 0.0f) || !std::isfinite(dt)) return last_displacement;
  follow_anchors(joints);

  // Free particles keep their place in the world while the character moves.
  const bool moved = transform != *old;
  if (moved) {
    // Maps last frame's local coordinates to this frame's for the same world point. If the
    // character moves 0.1 along x without turning, a particle of inverse mass 1 shifts by -0.1
    // locally, one of 0.5 by -0.05.
    const fw::Mat4 rel = inv * *old;
    for (ClothParticle& p : particles) {
      if (p.pinned()) continue;
      const float g = p.inverse_mass;
      p.position = rel.transform_point3(p.position) * g + p.position * (1.0f - g);
      p.previous = rel.transform_point3(p.previous) * g + p.previous * (1.0f - g);
    }
  }
  // Time beyond three substeps is dropped, so after a long frame the cloth runs slow instead of
  // piling up work.
  time_accumulator = std::min(time_accumulator + dt, 3.0f * substep);

  // wind is a reference: the caller's own value is limited, or zeroed when not finite.
  if (wind.is_finite()) {
    scale_to_at_most(wind, MAX_WIND);
  } else {
    wind = fw::Vec3{};
  }
  fw::Vec3 w = inv.transform_vector3(wind);
  // The inverse transform carries the inverse scale, so a small character could turn a limited
  // world wind into a huge local one.
  scale_to_at_most(w, MAX_LOCAL_WIND);
  fw::Vec3 gravity = inv.transform_vector3(fw::Vec3{0.0f, body_link ? -9.81f : -5.2f, 0.0f});
  scale_to_at_most(gravity, MAX_GRAVITY);
  // Weight divides the wind alone; gravity acts equally on light and heavy cloth.
  const float weight = std::clamp(mass, 0.2f, 4.0f);
  const float s = std::clamp(stiffness, 0.0f, 1.0f);
  const float drag = 9.0f * std::clamp(damping, 0.0f, 1.0f) + 3.0f;

  // Less than one substep has gathered, with a tolerance for rounding. The time is kept for later
  // frames, but the mesh is still written if the character moved or the legs may push.
  if (substep > time_accumulator + 1e-6f) {
    if (!moved && capsules == nullptr) return last_displacement;
    return write_mesh(mesh, joints, capsules);
  }

  const float follow_k = 75.0f * s + 37.0f;
  const float body_k = 14.0f * s + 11.0f;
  // Compliance by constraint kind, blended by stiffness; kind 2 is the softest. It stays above
  // zero, which also keeps the divisor in the distance solve above zero when neither end can move.
  const std::array<float, 3> compliance{1e-6f * s + 1.8e-5f * (1.0f - s), 4e-6f * s + 9e-5f * (1.0f - s),
                                        2.5e-5f * s + 5.5e-4f * (1.0f - s)};
  const std::uint64_t iterations = std::min(solver_iterations, budget);
  const bool linked = body_link.has_value();
  float phase = wind_phase;

  for (int sub = 0; sub < MAX_SUBSTEPS; ++sub) {
    const float h = substep;
    ++last_substeps;
    time_accumulator = std::max(time_accumulator - h, 0.0f);
    // Wrapping the phase keeps the sine argument small and precise over long runs.
    phase = std::fmod(phase + 3.2f * h, TWO_PI);
    if (phase < 0.0f) phase += TWO_PI;
    // Limit on movement per substep, not a speed: with a substep of 1/60 it is 0.032.
    const float v_max = 1.92f * h;
    const float keep = 1.0f - drag * h;
    const float h2 = h * h;

    for (ClothParticle& p : particles) {
      if (p.pinned()) continue;
      const float g = p.inverse_mass;
      // The rest position offsets the phase, so the gust, between 0.45 and 1.25, ripples over the
      // cloth instead of hitting it all at once.
      const float gust = 0.85f + 0.4f * std::sin(11.0f * p.rest.x + 9.0f * p.rest.y + 15.0f * p.rest.z + phase);
      const fw::Vec3 n = unit_or_zero(p.frame.to_mat3() * p.plane_normal);
      // The wind pushes mostly across the cloth, a little along it.
      const fw::Vec3 aw = (n * (0.76f * w.dot(n)) + w * 0.24f) * gust / weight;
      // In linked Body cloth the pull towards the target hardens as inverse mass falls: at
      // stiffness 0.5, body_k is 18, and a particle of inverse mass 0.5 gets 43.5.
      const float k = linked && p.region == ClothRegion::Body ? g * body_k + (1.0f - g) * 69.0f : follow_k;
      // Verlet integration: velocity exists only as position minus previous. Whatever moves
      // position alone therefore changes the speed; moving both does not.
      fw::Vec3 v = p.position - p.previous;
      scale_to_at_most(v, v_max);
      p.previous = p.position;
      p.position += v * keep + ((aw + gravity) * g + (p.target - p.position) * k) * h2;
    }

    // Each lambda gathers over the iterations of one substep and must start it at zero.
    for (ClothDistanceConstraint& c : constraints) c.lambda = 0.0f;
    for (std::uint64_t it = 0; it < iterations; ++it) {
      for (ClothDistanceConstraint& c : constraints) {
        // Ordering the ends by index makes the correction the same whichever way round the
        // constraint stores them.
        ClothParticle& lo = particles[std::min(c.a, c.b)];
        ClothParticle& hi = particles[std::max(c.a, c.b)];
        const fw::Vec3 d = hi.position - lo.position;
        const float length = d.length();
        const fw::Vec3 u = length > 1e-6f ? d / length : unit_or_zero(hi.rest - lo.rest);
        const float alpha = compliance[std::min<std::size_t>(c.kind, 2)] / h2;
        // With length 0.11, rest length 0.10, both inverse masses 1, lambda 0 and alpha 0.0036,
        // delta is about 0.005, and each end moves that far towards the other.
        const float delta = (alpha * c.lambda + length - c.rest_length) / (lo.inverse_mass + hi.inverse_mass + alpha);
        c.lambda -= delta;
        lo.position += u * (lo.inverse_mass * delta);
        hi.position -= u * (hi.inverse_mass * delta);
      }
      for (const ClothContactPair& c : contact_pairs) {
        ClothParticle& lo = particles[std::min(c.a, c.b)];
        ClothParticle& hi = particles[std::max(c.a, c.b)];
        const fw::Vec3 d = hi.position - lo.position;
        if (!(d.length_squared() < CONTACT_PAIR_DISTANCE * CONTACT_PAIR_DISTANCE)) continue;
        const float length = d.length();
        const fw::Vec3 u = length > 1e-6f ? d / length : unit_or_zero(hi.rest - lo.rest);
        // The gap is negative here, so the pair is only ever pushed apart, and without compliance.
        const float gap = (length - CONTACT_PAIR_DISTANCE) / (lo.inverse_mass + hi.inverse_mass);
        lo.position += u * (lo.inverse_mass * gap);
        hi.position -= u * (hi.inverse_mass * gap);
      }
      if (linked) {
        for (const ClothTether& t : body_link->tethers) {
          ClothParticle& p = particles[t.particle];
          const fw::Vec3 anchor = particles[t.anchor].position;
          const fw::Vec3 d = p.position - anchor;
          const float length = d.length();
          // One-sided: a slack tether does nothing, and a taut one moves the particle but not its
          // anchor.
          if (length > t.max_length) p.position = anchor + d / length * t.max_length;
        }
      }
      for (ClothParticle& p : particles) {
        if (p.pinned()) continue;
        fw::Vec3 o = p.inverse_frame.to_mat3() * (p.position - p.target);
        // A broken particle returns to its target at rest, before its NaN can spread through the
        // constraints of later iterations.
        if (!o.is_finite()) {
          p.position = p.previous = p.target;
          continue;
        }
        scale_to_at_most(o, p.inverse_mass * max_offset);
        // Keeps the offset from sinking more than plane_offset behind the plane: with plane_offset
        // 0.02 and a depth of 0.05, it is lifted by 0.03. This follows the length limit, so it may
        // exceed it.
        o += p.plane_normal * std::max(0.0f, -p.plane_offset - p.plane_normal.dot(o));
        p.position = p.target + p.frame.to_mat3() * o;
        if (capsules != nullptr && p.region == ClothRegion::Body && p.rest.y < PUSH_TOP) {
          const fw::Vec3 q = capsules->push_out(p.position, p.rest.y, p.rest.z, p.plane_normal.x, p.plane_normal.z);
          const fw::Vec3 push = (q - p.position) * smooth01(clamp01((PUSH_TOP - p.rest.y) / 0.22f));
          p.position += push;
          // Moving previous too keeps the push from flinging the cloth off the leg in the next
          // substep.
          p.previous += push;
        }
      }
    }
    if (substep > time_accumulator + 1e-6f) break;
  }
  wind_phase = phase;
  return write_mesh(mesh, joints, capsules);
}

}  // namespace kelvo::apparel
