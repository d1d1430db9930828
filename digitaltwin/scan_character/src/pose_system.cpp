/*
 * Turns each character's movement requests into joint transforms once per frame.
 * pose_scan_characters gathers the optional components into one request, calls advance_pose, and
 * writes the result to the joints, the held object and the contact shapes. advance_pose keeps
 * speed, gait phase, fidget and airborne weight in the Rig between frames, so it must run once per
 * frame for each rig. It builds the pose in layers: gait, idle, traversal or jump or airborne,
 * seat, arms, hands. The order matters, because later layers read the joints that earlier ones
 * placed.
 */
#include "kelvo/digitaltwin/scan_character/pose_system.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/digitaltwin/scan_character/locomotion/limb_solvers.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/pose_recipes.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/smoothstep.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/traversal.hpp"
#include "kelvo/digitaltwin/scan_character/rig_setup.hpp"

namespace kelvo::digitaltwin::scan_character {

namespace {

constexpr float STILL = 0.008f;
constexpr float TOP_SPEED = 7.0f;
constexpr float MAX_FORWARD_PULL = 0.18f;

// Zero maps to zero, so the rig's random state has to start non-zero for the draws to vary.
std::uint32_t xorshift(std::uint32_t x) noexcept {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

bool finite(fw::Vec3 v) noexcept { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool finite(const fw::Transform& t) noexcept {
  return finite(t.translation) && finite(t.scale) && t.rotation.is_finite();
}

// The idle-weighted fidget clock: a wait (2.5 to 6.1 s; 0.85 to 2.05 s for
// the first), then a 2.45 s fidget of another variant, mirrored at random.
void run_fidget_clock(Rig& rig, float dt) noexcept {
  rig.idle_clock += dt;
  // A negative progress means waiting; from 0 to 1 a fidget is playing. The caller scales dt by
  // the idle weight, so both waits and fidgets slow down while the character begins to walk.
  if (rig.fidget_progress >= 0.0f) {
    rig.fidget_progress += dt / 2.45f;
    if (rig.fidget_progress >= 1.0f) {
      rig.fidget_progress = -1.0f;
      rig.rng = xorshift(rig.rng);
      // The remainder counts milliseconds: a remainder of 1234 gives a wait of 3.734 s.
      rig.fidget_wait = static_cast<float>(rig.rng % 3600u) * 0.001f + 2.5f;
    }
    return;
  }
  rig.fidget_wait -= dt;
  if (rig.fidget_wait > 0.0f) return;
  const std::uint32_t x = xorshift(rig.rng);
  // Adds 1 to 3 modulo 4, so the same variant never plays twice in a row. From variant 2 with x %
  // 3 = 2 the sum is 5, which gives variant 1.
  rig.fidget_variant = static_cast<std::uint8_t>((rig.fidget_variant + (x % 3u) + 1u) % 4u);
  // This is one more xorshift step written out, with the side read from the value before its last
  // shift. The stored state is therefore two full steps on from the old one.
  std::uint32_t y = x;
  y ^= y << 13;
  y ^= y >> 17;
  rig.fidget_side = (y % 2u == 0u) ? -1.0f : 1.0f;
  y ^= y << 5;
  rig.rng = y;
  rig.fidget_progress = 0.0f;
}

FidgetState fidget_of(const Rig& rig) noexcept {
  return {rig.idle_clock, rig.fidget_offset, rig.fidget_progress, rig.fidget_side, rig.fidget_variant};
}

// A side's target counts only when it is switched on and finite.
bool target_active(const ScanHandTarget& t) noexcept { return t.active == 1 && finite(t.position) && finite(t.aim); }

// Both vectors are normalised here, so they need a length above zero.
fw::Quat arc(fw::Vec3 from, fw::Vec3 to) noexcept { return fw::Quat::from_rotation_arc(from.normalize(), to.normalize()); }

// Re-places an arm over a bulky top: the upper arm at half width
// (k + 0.239) s, the forearm after it at (k + 0.24) s.
void clear_arm(Pose& pose, const BodyProxies& rest, const LimbJoints& side, float k) noexcept {
  const float s = rest.height_scale;
  const fw::Vec3 shoulder = pose[side.shoulder].translation;
  const ArmBonePlacement elbow = place_arm_bone(shoulder, rest.joints[side.elbow] - rest.joints[side.shoulder],
                                                pose[side.shoulder].rotation, side.side, (k + 0.239f) * s);
  // The forearm starts where the re-placed upper arm ends, so the order of the two calls is fixed.
  const ArmBonePlacement wrist = place_arm_bone(elbow.end, rest.joints[side.wrist] - rest.joints[side.elbow],
                                                pose[side.elbow].rotation, side.side, (k + 0.24f) * s);
  pose[side.shoulder].rotation = elbow.rotation;
  pose[side.elbow] = {wrist.rotation, elbow.end, {1.0f, 1.0f, 1.0f}};
  // The wrist takes the forearm's rotation. The hand and fingers still sit at their old places
  // until curl_hands rebuilds them from this wrist.
  pose[side.wrist] = {wrist.rotation, wrist.end, {1.0f, 1.0f, 1.0f}};
}

// Both arms reach for their targets, moved together by one offset P: first
// back against the frame's forward axis (at most 0.18 m), then onto the
// reach spheres. Returns P.
fw::Vec3 reach_targets(Pose& pose, const BodyProxies& rest, const ScanHandTargets& hands,
                       const std::array<bool, 2>& active) noexcept {
  const std::array<const ScanHandTarget*, 2> targets{&hands.right, &hands.left};
  std::array<ArmChainRest, 2> chains{};
  std::array<float, 2> reach{};
  for (std::size_t k = 0; k < 2; ++k) {
    // The chains hang from the chest of the current pose, so all torso layers must be finished
    // before the reach.
    chains[k] = arm_chain_rest(LIMB_JOINTS[k], rest, joint(pose, BodyJoint::chest));
    // Kept slightly below the summed bone lengths, so the arm is never asked to straighten
    // completely.
    reach[k] = chains[k].upper.length() + chains[k].forearm.length() - 0.008f;
  }
  const fw::Vec3 forward = hands.frame.rotation * fw::Vec3{0.0f, 0.0f, 1.0f};
  float need = 0.0f;
  for (std::size_t k = 0; k < 2; ++k) {
    if (!active[k]) continue;
    const fw::Vec3 d = targets[k]->position - chains[k].shoulder;
    const float t = forward.dot(d);
    // Splits the way to the target into t along the forward axis and q across it. Only t can be
    // shortened by pulling back, so a target whose q alone exceeds the reach is left to the passes
    // below.
    const fw::Vec3 q = d - forward * t;
    const float q2 = q.length_squared();
    if (q2 < reach[k] * reach[k]) {
      // The distance to pull back until the target touches the reach sphere. With reach 0.5, t 0.6
      // and q 0.3 the root is 0.4 and s is 0.2, which the cap then cuts to 0.18.
      const float s = t - std::sqrt(reach[k] * reach[k] - q2);
      if (s > need) need = s;  // a NaN need is ignored
    }
  }
  fw::Vec3 pull = forward * -std::min(need, MAX_FORWARD_PULL);
  // Bringing one target within reach can push the other out, since both share one offset.
  // Repeating the two corrections lets the offset settle between the spheres.
  for (int pass = 0; pass < 3; ++pass) {
    for (std::size_t k = 0; k < 2; ++k) {
      if (!active[k]) continue;
      const fw::Vec3 d = targets[k]->position + pull - chains[k].shoulder;
      const float length = d.length();
      if (length > reach[k]) pull += d * (reach[k] / length) - d;
    }
  }
  for (std::size_t k = 0; k < 2; ++k) {
    if (!active[k]) continue;
    const LimbJoints& side = LIMB_JOINTS[k];
    const ArmChainRest& chain = chains[k];
    fw::Vec3 goal = targets[k]->position + pull;
    const fw::Vec3 d = goal - chain.shoulder;
    const float length = d.length();
    // The passes may end with a target still out of reach. That hand then stops on its sphere,
    // short of the target, while the common offset stays unchanged for the held object.
    if (length > reach[k]) goal = chain.shoulder + d * (reach[k] / length);
    const fw::Vec3 elbow = solve_two_bone(chain.shoulder, goal, chain.upper.length(), chain.forearm.length(),
                                          {0.8f * side.side, -1.0f, -0.24f});
    // A zero aim has no direction to normalise, so it falls back to the z axis.
    const fw::Vec3 aim = targets[k]->aim.length_squared() > 0.0f ? targets[k]->aim : fw::Vec3{0.0f, 0.0f, 1.0f};
    pose[side.shoulder] = {arc(chain.upper, elbow - chain.shoulder), chain.shoulder, {1.0f, 1.0f, 1.0f}};
    const fw::Quat fore = arc(chain.forearm, goal - elbow);
    pose[side.elbow] = {fore, elbow, {1.0f, 1.0f, 1.0f}};
    pose[side.wrist] = {arc(rest.joints[side.hand] - rest.joints[side.wrist], aim), goal, {1.0f, 1.0f, 1.0f}};
  }
  return pull;
}

// Rebuilds hand and fingers from the wrist, so it has to run after everything that moves the arms.
// A requested curl counts only for a side with an active target; an idle hand keeps its slight
// bend.
void curl_hands(Pose& pose, const BodyProxies& rest, const PoseRequests& req, const std::array<bool, 2>& active) noexcept {
  for (std::size_t k = 0; k < 2; ++k) {
    const LimbJoints& side = LIMB_JOINTS[k];
    float c = 0.16f;
    if (active[k]) {
      c = 1.04f;
      if (req.curl) {
        const float asked = k == 0 ? req.curl->right : req.curl->left;
        // The finite test comes before the clamp because a clamp lets NaN through.
        c = std::clamp(std::isfinite(asked) ? asked : 1.04f, 0.0f, 1.5f);
      }
    }
    const JointPose& wrist = pose[side.wrist];
    const fw::Quat hand_rotation = wrist.rotation * qz(side.side * c);
    const fw::Vec3 hand = wrist.translation + wrist.rotation * (rest.joints[side.hand] - rest.joints[side.wrist]);
    pose[side.hand] = {hand_rotation, hand, {1.0f, 1.0f, 1.0f}};
    // The fingers bend on top of the hand. At a curl of 1.04 they add 0.8736 rad, for 1.9136 rad
    // relative to the wrist.
    pose[side.fingers] = {hand_rotation * qz(side.side * 0.84f * c),
                          hand + hand_rotation * (rest.joints[side.fingers] - rest.joints[side.hand]),
                          {1.0f, 1.0f, 1.0f}};
  }
}

void fill_garment_rig(Rig& rig, const Pose& pose, float seat) noexcept {
  const BodyProxies& rest = rig.rest;
  // Each matrix first moves the joint's rest position to the origin, then rotates and places it,
  // so it carries rest-space points straight to the posed body. A joint that has neither moved nor
  // turned gives the identity.
  for (std::size_t j = 0; j < JOINT_COUNT; ++j)
    rig.joint_matrices[j] = fw::Mat4::from_rotation_translation(pose[j].rotation, pose[j].translation) *
                            fw::Mat4::from_translation(-rest.joints[j]);
  for (std::size_t k = 0; k < 2; ++k) {
    const LimbJoints& side = LIMB_JOINTS[k];
    // Each leg fills five consecutive points, 0 to 4 and then 5 to 9.
    fw::Vec3* out = &rig.foot_points[5 * k];
    out[0] = pose[side.hip].translation;
    out[1] = pose[side.knee].translation;
    out[2] = pose[side.ankle].translation;
    // The lift is added in rest space before the carry, so it tilts with the foot rather than
    // staying vertical.
    out[3] = carry(pose[side.ankle], rest.joints[side.ankle], heel_point(rest, k) + fw::Vec3{0.0f, 0.045f, 0.0f});
    out[4] = carry(pose[side.toe], rest.joints[side.toe], toe_tip_point(rest, k) + fw::Vec3{0.0f, 0.035f, 0.0f});
  }
  rig.seat_weight = seat;
}

}  // namespace

PoseFrame advance_pose(Rig& rig, const PoseRequests& req, float dt, const ScanGaitClips* clips,
                       const ScanPoseLibrary* library) noexcept {
  const BodyProxies& rest = rig.rest;
  PoseFrame frame{rest_pose(rest), std::nullopt, {}};
  if (req.hidden) {
    // Nothing is computed for a hidden character: its matrices are not this
    // frame's, whatever the last frame left.
    rig.pose_valid = 0;
    // The airborne and jump states are cleared too, so a character that reappears does not resume
    // an old jump. Speed, phase and fidget state are kept.
    rig.airborne_weight = 0.0f;
    rig.jump_state.flight = {};
    rig.jump_state.landing = {};
    rig.jump_state.run_weight = 0.0f;
    return frame;
  }
  // A clip resource without cycles counts as no clips, so the procedural gait takes over.
  if (clips && !clips->cycles) clips = nullptr;
  // The smoothed speed lives on in the rig, so one non-finite request would spoil all later
  // frames; it is read as standing still.
  const float target = std::isfinite(req.speed) ? std::clamp(req.speed, 0.0f, TOP_SPEED) : 0.0f;
  const float rate = target > rig.speed ? 7.5f : 10.0f;
  // The exponential form makes the smoothing independent of the frame rate. Speeding up over 0.1 s
  // closes about 53 % of the gap; slowing down is faster.
  const float a = 1.0f - std::exp(-rate * dt);
  rig.speed = a * target + (1.0f - a) * rig.speed;
  // The smoothing only approaches zero, so the last remainder is cut off to let the character
  // really stand.
  if (rig.speed < STILL) rig.speed = 0.0f;
  const float speed = rig.speed;

  float frequency = 0.0f, duty = 0.0f, ratio = 1.0f;
  if (clips) {
    const GaitTiming timing = gait_clip_timing(*clips, speed);
    frequency = timing.frequency;
    duty = timing.duty;
    // Scales the cadence by how far the smoothed speed lags the request. A stop request gives 0
    // and freezes the phase at once, while 3 m/s asked at a current 1 m/s is capped at 2.
    if (speed > STILL) ratio = std::clamp(target / speed, 0.0f, 2.0f);
  } else {
    const GaitParameters g = gait_parameters(speed);
    frequency = g.frequency;
    duty = g.duty;
  }
  // The cadence fades in up to 0.75 m/s and is divided by the height scale, so larger bodies step
  // more slowly.
  rig.phase = fraction(rig.phase + smooth01(speed / 0.75f) * frequency * dt / rest.height_scale * ratio);

  const float sole = req.outfit ? req.outfit->sole_height() : 0.0f;
  const bool traversing = req.traversal && req.traversal->state == 1 &&
                          traversal_sample(req.traversal->elapsed).phase < TRAVERSAL_DONE;
  // 1 when standing and 0 from 0.64 m/s on; in between, the fidget pose is blended over the gait.
  const float idle = 1.0f - smooth01(speed / 0.64f);
  if (idle > 0.0f && !traversing) run_fidget_clock(rig, dt * idle);

  Pose& pose = frame.pose;
  if (speed > STILL) pose = gait_pose(rest, {speed, rig.phase, frequency, duty, sole}, clips);
  if (idle > 0.0f && !traversing) {
    const Pose fidget = library ? idle_pose_from_clip(rest, fidget_of(rig), library->idle)
                                : idle_pose_procedural(rest, fidget_of(rig));
    pose = blend_poses(pose, fidget, idle);
  }

  // Only one of these layers applies: a running traversal wins over a jump, and a jump over the
  // airborne pose. A jump without a clip library falls through to the airborne branch.
  if (traversing) {
    pose = traversal_pose(rest, req.traversal->elapsed, req.traversal->side, sole, pose);
  } else if (req.jump && library) {
    pose = jump_pose_from_clips(rig.jump_state, rest, *library, req.jump->stage, req.jump->progress, speed, dt, sole,
                                pose);
  } else if (req.airborne) {
    // The weight rises over about 0.07 s and falls over about 0.04 s, so leaving the ground and
    // landing do not snap.
    rig.airborne_weight = req.airborne->airborne != 0 ? std::min(rig.airborne_weight + 14.0f * dt, 1.0f)
                                                      : std::max(rig.airborne_weight - 23.0f * dt, 0.0f);
    if (rig.airborne_weight > 0.0f)
      pose = blend_poses(pose, pose_from_recipe(rest, AIRBORNE_RECIPE, 1.0f), rig.airborne_weight);
  }

  const bool seated = req.seated && req.seated->amount > 0.0f && !traversing;
  const float seat = seated ? std::min(req.seated->amount, 1.0f) : 0.0f;
  if (seated) pose = blend_poses(pose, ground_pose(rest, pose_from_recipe(rest, SEATED_RECIPE, 1.0f), sole, false), seat);

  // A target that is not finite, or a frame that is not, would turn the
  // common offset into NaN and poison both arms and the held object.
  const bool frame_finite = req.hands && finite(req.hands->frame);
  const std::array<bool, 2> active{frame_finite && target_active(req.hands->right),
                                   frame_finite && target_active(req.hands->left)};
  if (req.outfit) {
    // The pelvis drop is taken out, so the clearance is looked up at the wrist's height on a
    // standing body. A wrist at 0.5 with the pelvis 0.4 lower is looked up at 0.9, then divided by
    // the height scale.
    const float lowered = joint(pose, BodyJoint::pelvis).translation.y - rest.joint(BodyJoint::pelvis).y;
    for (std::size_t k = 0; k < 2; ++k) {
      // reach_targets places these arms anew, so clearing them here would be lost work.
      if (active[k]) continue;
      const LimbJoints& side = LIMB_JOINTS[k];
      const float k_room = req.outfit->upper_clearance((pose[side.wrist].translation.y - lowered) / rest.height_scale);
      if (k_room > 0.0f) clear_arm(pose, rest, side, k_room);
    }
  }
  // A finite frame yields a held transform even when neither hand has an active target; the pull
  // is then zero.
  if (frame_finite) {
    if (active[0] || active[1]) frame.pull = reach_targets(pose, rest, *req.hands, active);
    fw::Transform held = req.hands->frame;
    held.translation += frame.pull;
    frame.held = held;
  }
  curl_hands(pose, rest, req, active);

  // pose_valid says whether the garment data belongs to this frame, so it is cleared whenever the
  // data is not filled in.
  if (rig.garment_rig == 1 && req.outfit) {
    fill_garment_rig(rig, pose, seat);
    rig.pose_valid = 1;
  } else {
    rig.pose_valid = 0;
  }
  return frame;
}

void pose_scan_characters(fw::Res<fw::Time<>> time, fw::Option<fw::Res<ScanGaitClips>> gait_clips,
                          fw::Option<fw::Res<ScanPoseLibrary>> pose_library, PoseCharacterQuery characters,
                          fw::Query<fw::Mut<fw::Transform>> transforms) {
  // The upper bound keeps a long stall from throwing the gait and blends far ahead in one step.
  const float dt = std::clamp(time->delta_secs(), 0.0f, 0.1f);
  const ScanGaitClips* clips = gait_clips ? &(*gait_clips).get() : nullptr;
  const ScanPoseLibrary* library = pose_library ? &(*pose_library).get() : nullptr;
  // Writes only when the value differs, so joints that did not move are not marked as changed.
  const auto write = [&](fw::Entity e, const fw::Transform& value) {
    if (auto found = transforms.get(e)) {
      fw::Mut<fw::Transform>& t = *found;
      if (*t != value) t.write() = value;
    }
  };
  characters.for_each([&](const ScanLocomotion& locomotion, fw::Mut<Rig> rig_ref,
                          fw::Option<const apparel::WardrobeOutfit&> outfit,
                          fw::Option<const hair::hair_physics::HairPhysicsRig&> contacts,
                          fw::Option<const ScanTraversal&> traversal, fw::Option<const ScanAirborne&> airborne,
                          fw::Option<const ScanJumpProgress&> jump, fw::Option<const ScanSeated&> seated,
                          fw::Option<const ScanHandTargets&> hands, fw::Option<const ScanFingerCurl&> curl,
                          const fw::Visibility& visibility) {
    // Every visit marks the rig changed: the cloth reads its matrices.
    Rig& rig = rig_ref.write();
    const PoseRequests req{locomotion.speed_mps, visibility == fw::Visibility::Hidden, outfit.get(), traversal.get(),
                           airborne.get(), jump.get(), seated.get(), hands.get(), curl.get()};
    const PoseFrame frame = advance_pose(rig, req, dt, clips, library);
    // The return comes after advance_pose, which still has to clear the rig's valid flag and jump
    // state. The transforms keep their last values.
    if (req.hidden) return;
    for (std::size_t j = 0; j < JOINT_COUNT; ++j) {
      const JointPose& p = frame.pose[j];
      write(rig.joints[j], fw::Transform{p.translation, p.rotation, p.scale});
    }
    if (frame.held && hands && hands->held != fw::Entity::PLACEHOLDER) {
      if (auto found = transforms.get(hands->held)) {
        fw::Mut<fw::Transform>& t = *found;
        // Only rotation and translation follow the frame; the object keeps
        // its own scale.
        if (t->rotation != frame.held->rotation || t->translation != frame.held->translation) {
          fw::Transform& w = t.write();
          w.rotation = frame.held->rotation;
          w.translation = frame.held->translation;
        }
      }
    }
    if (contacts) {
      const std::array<std::optional<fw::Entity>, 5> shapes = contacts->entries();
      const std::array<fw::Vec3, 5> points = contact_rest_points(rig.head_point());
      for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (!shapes[i]) continue;
        // A shape that is itself a joint already took its joint's pose.
        if (std::find(rig.joints.begin(), rig.joints.end(), *shapes[i]) != rig.joints.end()) continue;
        // The contact points are given for the rest pose, so each is carried by the joint it
        // belongs to and takes that joint's rotation.
        const JointPose& carrier = frame.pose[static_cast<std::size_t>(CONTACT_SHAPE_JOINTS[i])];
        const fw::Vec3 rest_joint = rig.rest.joint(CONTACT_SHAPE_JOINTS[i]);
        write(*shapes[i], fw::Transform{carry(carrier, rest_joint, points[i]), carrier.rotation, {1.0f, 1.0f, 1.0f}});
      }
    }
  });
}

}  // namespace kelvo::digitaltwin::scan_character
