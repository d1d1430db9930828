// Shared scenes: ground, boxes, pyramid, stack, pile, slope, projectile.

#include "kelvo/physics/world/scenes.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"

namespace kelvo::physics::scenes {

namespace {

// The body goes in first because the collider is attached through its handle. Every refusal ends
// in fw::fatal, and the lines after each check use the result directly, so they rely on that call
// not returning.
RigidBodyHandle add_body_with(PhysicsWorld& world, RigidBodyBuilder b, geometry::SharedShape shape,
                              const BoxMaterial& m, float mass) {
  auto built = b.build();
  if (!built) fw::fatal("scene body refused: " + built.error().field);
  const RigidBodyHandle h = world.bodies.insert(std::move(*built));
  ColliderBuilder cb = ColliderBuilder::with_shape(std::move(shape));
  cb.friction = m.friction;
  cb.restitution = m.restitution;
  // A mass of zero sets nothing and leaves the builder's own mass settings in place; the fixed
  // boxes pass 0.
  if (mass > 0.f) cb.mass(mass);
  auto collider = cb.build();
  if (!collider) fw::fatal("scene collider refused: " + collider.error().field);
  if (!world.colliders.insert_attached(std::move(*collider), h, world.bodies)) fw::fatal("scene collider not attached");
  return h;
}

RigidBodyHandle add_fixed_box(PhysicsWorld& world, Isometry pose, Vec3 half, const BoxMaterial& m) {
  RigidBodyBuilder b = RigidBodyBuilder::fixed();
  b.pose = pose;
  return add_body_with(world, b, geometry::make_cuboid(half), m, 0.f);
}

}  // namespace

// The box is centred half a metre down with a half height of 0.5, so its top face lies at y = 0,
// the level the other scenes build up from.
RigidBodyHandle add_ground(PhysicsWorld& world, float half_extent, const BoxMaterial& m) {
  return add_fixed_box(world, Isometry::from_translation({0.f, -0.5f, 0.f}), {half_extent, 0.5f, half_extent}, m);
}

// The size is the full edge length and is halved for the cuboid. The mass is 1 whatever the size.
RigidBodyHandle add_box(PhysicsWorld& world, Vec3 centre, float size, const BoxMaterial& m) {
  RigidBodyBuilder b = RigidBodyBuilder::dynamic();
  b.pose = Isometry::from_translation(centre);
  b.can_sleep = m.can_sleep;
  return add_body_with(world, b, geometry::make_cuboid(Vec3::splat(size * 0.5f)), m, 1.f);
}

// Rows run from the bottom up and shrink by one box, so a base of 3 gives 3 + 2 + 1 = 6 handles.
// The gap spreads boxes only sideways; rows touch vertically. The ground's handle is not returned,
// and a base of zero still adds the ground.
std::vector<RigidBodyHandle> pyramid(PhysicsWorld& world, int base, float gap, const BoxMaterial& m) {
  add_ground(world, 50.f, m);
  std::vector<RigidBodyHandle> out;
  const float pitch = 1.f + gap;
  for (int row = 0; row < base; ++row) {
    const int n = base - row;
    // Centres the row on x = 0. With base 3 and gap 0.1 the pitch is 1.1, so the rows start at
    // -1.1, -0.55 and 0, each box sitting over the gap between two below.
    const float x0 = -0.5f * pitch * static_cast<float>(n - 1);
    for (int i = 0; i < n; ++i)
      out.push_back(add_box(world, {x0 + pitch * static_cast<float>(i), 0.5f + static_cast<float>(row), 0.f}, 1.f, m));
  }
  return out;
}

std::vector<RigidBodyHandle> stack(PhysicsWorld& world, int count, const BoxMaterial& m) {
  add_ground(world, 20.f, m);
  std::vector<RigidBodyHandle> out;
  for (int i = 0; i < count; ++i) out.push_back(add_box(world, {0.f, 0.5f + static_cast<float>(i), 0.f}, 1.f, m));
  return out;
}

// Drops n × n × n unit boxes into a walled square whose inner side is `inner`. Nothing checks the
// fit: the boxes stay clear of the walls only while pitch * (n - 1) + 1 is less than `inner`.
std::vector<RigidBodyHandle> pile(PhysicsWorld& world, int n, float pitch, float inner, const BoxMaterial& m) {
  // The ground takes a half extent, so passing the full side makes it reach twice as far as the
  // inner wall faces.
  add_ground(world, inner, m);
  const float half = inner * 0.5f;
  // This is a half height and also the walls' centre height, so they stand on y = 0. For n = 4 and
  // pitch 1.25 it is 4.5: the walls reach 9 m, while the top boxes end at 5.25 m.
  const float wall_h = 0.5f * pitch * static_cast<float>(n) + 2.f;
  // Four walls 1 m thick around the square.
  add_fixed_box(world, Isometry::from_translation({half + 0.5f, wall_h, 0.f}), {0.5f, wall_h, half + 1.f}, m);
  add_fixed_box(world, Isometry::from_translation({-half - 0.5f, wall_h, 0.f}), {0.5f, wall_h, half + 1.f}, m);
  // Both pairs of walls run 1 m past the inner square, so they overlap at the corners and leave no
  // opening there.
  add_fixed_box(world, Isometry::from_translation({0.f, wall_h, half + 0.5f}), {half + 1.f, wall_h, 0.5f}, m);
  add_fixed_box(world, Isometry::from_translation({0.f, wall_h, -half - 0.5f}), {half + 1.f, wall_h, 0.5f}, m);
  std::vector<RigidBodyHandle> out;
  // Serves x and z alike, as the grid is centred on both. The lowest layer has its centres at y =
  // 1, so it starts half a metre above the ground.
  const float x0 = -0.5f * pitch * static_cast<float>(n - 1);
  for (int y = 0; y < n; ++y)
    for (int z = 0; z < n; ++z)
      for (int x = 0; x < n; ++x)
        out.push_back(add_box(world,
                              {x0 + pitch * static_cast<float>(x), 1.f + pitch * static_cast<float>(y),
                               x0 + pitch * static_cast<float>(z)},
                              1.f, m));
  return out;
}

RigidBodyHandle slope(PhysicsWorld& world, float angle, const BoxMaterial& m) {
  const Quat tilt = Quat::from_axis_angle({0.f, 0.f, 1.f}, angle);
  // A plank whose top face passes through the origin.
  add_fixed_box(world, Isometry{tilt, tilt.rotate({0.f, -0.5f, 0.f})}, {20.f, 0.5f, 5.f}, m);
  RigidBodyBuilder b = RigidBodyBuilder::dynamic();
  // The offset is turned with the tilt, so the box's lower face lies flush on the plank at any
  // angle, with its middle at the origin.
  b.pose = Isometry{tilt, tilt.rotate({0.f, 0.5f, 0.f})};
  b.can_sleep = m.can_sleep;
  return add_body_with(world, b, geometry::make_cuboid(Vec3::splat(0.5f)), m, 1.f);
}

RigidBodyHandle projectile(PhysicsWorld& world, Vec3 start, Vec3 velocity, float radius) {
  RigidBodyBuilder b = RigidBodyBuilder::dynamic();
  b.pose = Isometry::from_translation(start);
  b.linvel = velocity;
  // Continuous collision detection keeps a fast ball from skipping past a thin obstacle: at 120
  // m/s and 60 steps a second it moves 2 m per step.
  b.ccd_enabled = true;
  b.can_sleep = false;
  return add_body_with(world, b, geometry::make_ball(radius), {}, 1.f);
}

}  // namespace kelvo::physics::scenes

namespace kelvo::physics::scenes {

namespace {

// Bits 0 to 2 lock the three translations and bits 3 to 5 the rotations, so this mask alone makes
// a ball joint.
constexpr std::uint8_t LINEAR_LOCKED = 0x07;

RigidBodyHandle add_dynamic(PhysicsWorld& world, Vec3 centre, geometry::SharedShape shape, float mass) {
  RigidBodyBuilder b = RigidBodyBuilder::dynamic();
  b.pose = Isometry::from_translation(centre);
  b.can_sleep = false;
  return add_body_with(world, b, std::move(shape), BoxMaterial{}, mass);
}

// Takes half extents, hence the factor 8 in the volume. The torso of 0.17 × 0.2 × 0.1 comes to
// 27.2 kg.
RigidBodyHandle add_limb(PhysicsWorld& world, Vec3 centre, Vec3 half) {
  // Water density: a 0.3 × 0.2 × 0.2 m pelvis weighs 12 kg.
  const float mass = 8.f * half.x * half.y * half.z * 1000.f;
  return add_dynamic(world, centre, geometry::make_cuboid(half), mass);
}

}  // namespace

namespace {

// Both frames at the world point `at`, contacts between the bodies off.
GenericJoint framed_at(const PhysicsWorld& world, RigidBodyHandle a, RigidBodyHandle b, Vec3 at, GenericJoint j) {
  const Isometry world_frame = Isometry::from_translation(at);
  j.local_frame1 = inv_mul(world.bodies.index(a).position, world_frame);
  j.local_frame2 = inv_mul(world.bodies.index(b).position, world_frame);
  j.contacts_enabled = false;
  return j;
}

}  // namespace

// Both local frames come from the bodies' current poses, so the bodies must already be in place.
// The joint then starts with no error, and its axes are parallel to the world axes at that moment.
ImpulseJointHandle joint_at(PhysicsWorld& world, RigidBodyHandle a, RigidBodyHandle b, Vec3 at, GenericJoint j) {
  return world.impulse_joints.insert(a, b, framed_at(world, a, b, at, j), true);
}

namespace {

// How a scene joins two bodies at a world point: an impulse joint (its
// handle) or a multibody joint (none).
using Join = std::optional<ImpulseJointHandle> (*)(PhysicsWorld&, RigidBodyHandle, RigidBodyHandle, Vec3, GenericJoint);

std::optional<ImpulseJointHandle> impulse_join(PhysicsWorld& w, RigidBodyHandle a, RigidBodyHandle b, Vec3 at,
                                               GenericJoint j) {
  return joint_at(w, a, b, at, j);
}

// Gives no handle, so scenes built through this join return an empty joint list.
std::optional<ImpulseJointHandle> multibody_join(PhysicsWorld& w, RigidBodyHandle a, RigidBodyHandle b, Vec3 at,
                                                 GenericJoint j) {
  if (!w.multibody_joints.insert(a, b, framed_at(w, a, b, at, j), false, true)) fw::fatal("scene multibody joint refused");
  return std::nullopt;
}

// Lays the links out along +x from a fixed body at the anchor. That fixed body is not listed in
// the result; only the links are, from the anchor outwards.
JointedScene chain_with(PhysicsWorld& world, int links, float link_length, Vec3 anchor, std::uint8_t locked, Join join) {
  JointedScene out;
  RigidBodyBuilder fb = RigidBodyBuilder::fixed();
  fb.pose = Isometry::from_translation(anchor);
  auto built = fb.build();
  if (!built) fw::fatal("scene body refused: " + built.error().field);
  RigidBodyHandle previous = world.bodies.insert(std::move(*built));
  const float radius = 0.25f * link_length;
  // Segment plus two caps add up to exactly one link length. For a length of 0.5 the radius and
  // half segment are both 0.125, so neighbouring capsules meet at the joint point.
  const float half_segment = 0.5f * link_length - radius;
  for (int i = 0; i < links; ++i) {
    const Vec3 centre = anchor + Vec3{link_length * (static_cast<float>(i) + 0.5f), 0.f, 0.f};
    const RigidBodyHandle link = add_dynamic(
        world, centre, geometry::make_capsule({-half_segment, 0.f, 0.f}, {half_segment, 0.f, 0.f}, radius), 1.f);
    // The joint sits at the link's near end. With length 0.5, link 2 has its centre at 1.25 and
    // its joint at 1.0, where link 1 ends.
    const Vec3 at = anchor + Vec3{link_length * static_cast<float>(i), 0.f, 0.f};
    if (const auto j = join(world, previous, link, at, GenericJoint::with_locked_axes(locked))) out.joints.push_back(*j);
    out.bodies.push_back(link);
    previous = link;
  }
  return out;
}

// Each ragdoll adds 11 bodies in a fixed order: pelvis, torso, head, then upper arm, lower arm,
// thigh and shin for the -x side and again for the +x side. Its 10 joints form a tree from the
// pelvis, with no loops. `drop` is the height of the soles above the ground.
JointedScene ragdolls_with(PhysicsWorld& world, int rows, int columns, float drop, Join join) {
  add_ground(world, 50.f);
  JointedScene out;
  using A = JointAxis;
  constexpr std::uint8_t ANG_X = 1u << 3, ANG_Y = 1u << 4, ANG_Z = 1u << 5;
  const float spacing = 2.5f;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      // Centres the grid on the origin: three columns stand at -2.5, 0 and 2.5, two at -1.25 and
      // 1.25.
      const float x0 = spacing * (static_cast<float>(c) - 0.5f * static_cast<float>(columns - 1));
      const float z0 = spacing * (static_cast<float>(r) - 0.5f * static_cast<float>(rows - 1));
      // Pelvis centre: the shins' soles end 0.94 m below it.
      const float h = drop + 0.94f;
      auto at = [&](float x, float y) { return Vec3{x0 + x, h + y, z0}; };
      const RigidBodyHandle pelvis = add_limb(world, at(0.f, 0.f), {0.15f, 0.1f, 0.1f});
      // Neighbouring limbs are set 2 cm apart with the joint midway. The pelvis ends at 0.1 and
      // the torso starts at 0.12, so the spine joint is at 0.11. Changing a limb's size or offset
      // means moving its joint points too.
      const RigidBodyHandle torso = add_limb(world, at(0.f, 0.32f), {0.17f, 0.2f, 0.1f});
      const RigidBodyHandle head = add_limb(world, at(0.f, 0.64f), {0.1f, 0.1f, 0.1f});
      GenericJoint spine = GenericJoint::with_locked_axes(LINEAR_LOCKED);
      spine.set_limits(A::AngX, -0.3f, 0.3f).set_limits(A::AngY, -0.3f, 0.3f).set_limits(A::AngZ, -0.3f, 0.3f);
      if (const auto j = join(world, pelvis, torso, at(0.f, 0.11f), spine)) out.joints.push_back(*j);
      // The neck turns freely about the vertical axis.
      GenericJoint neck = GenericJoint::with_locked_axes(LINEAR_LOCKED);
      neck.set_limits(A::AngX, -0.5f, 0.5f).set_limits(A::AngZ, -0.5f, 0.5f);
      if (const auto j = join(world, torso, head, at(0.f, 0.53f), neck)) out.joints.push_back(*j);
      out.bodies.insert(out.bodies.end(), {pelvis, torso, head});
      for (const float side : {-1.f, 1.f}) {
        const RigidBodyHandle upper_arm = add_limb(world, at(side * 0.34f, 0.45f), {0.15f, 0.05f, 0.05f});
        const RigidBodyHandle lower_arm = add_limb(world, at(side * 0.65f, 0.45f), {0.14f, 0.045f, 0.045f});
        const RigidBodyHandle thigh = add_limb(world, at(side * 0.09f, -0.32f), {0.07f, 0.2f, 0.07f});
        const RigidBodyHandle shin = add_limb(world, at(side * 0.09f, -0.74f), {0.06f, 0.2f, 0.06f});
        // Shoulders twist freely about the arm.
        GenericJoint shoulder = GenericJoint::with_locked_axes(LINEAR_LOCKED);
        shoulder.set_limits(A::AngY, -1.f, 1.f).set_limits(A::AngZ, -1.2f, 1.2f);
        if (const auto j = join(world, torso, upper_arm, at(side * 0.18f, 0.45f), shoulder)) out.joints.push_back(*j);
        GenericJoint elbow = GenericJoint::with_locked_axes(LINEAR_LOCKED | ANG_X | ANG_Z);
        // The arms point in opposite directions while their joint axes are parallel, so the range
        // changes sign for both forearms to fold to the same side. Zero is the straight arm, and
        // it is one end of the range.
        elbow.set_limits(A::AngY, side < 0.f ? 0.f : -2.f, side < 0.f ? 2.f : 0.f);
        if (const auto j = join(world, upper_arm, lower_arm, at(side * 0.5f, 0.45f), elbow)) out.joints.push_back(*j);
        GenericJoint hip = GenericJoint::with_locked_axes(LINEAR_LOCKED);
        hip.set_limits(A::AngX, -1.2f, 0.5f).set_limits(A::AngY, -0.4f, 0.4f).set_limits(A::AngZ, -0.5f, 0.5f);
        if (const auto j = join(world, pelvis, thigh, at(side * 0.09f, -0.11f), hip)) out.joints.push_back(*j);
        GenericJoint knee = GenericJoint::with_locked_axes(LINEAR_LOCKED | ANG_Y | ANG_Z);
        // The knee is a hinge about x that starts straight at its lower limit, so it bends one way
        // only.
        knee.set_limits(A::AngX, 0.f, 2.f);
        if (const auto j = join(world, thigh, shin, at(side * 0.09f, -0.53f), knee)) out.joints.push_back(*j);
        out.bodies.insert(out.bodies.end(), {upper_arm, lower_arm, thigh, shin});
      }
    }
  return out;
}


}  // namespace

JointedScene chain(PhysicsWorld& world, int links, float link_length, Vec3 anchor) {
  return chain_with(world, links, link_length, anchor, LINEAR_LOCKED, impulse_join);
}

// The iteration count is set on the world itself, so it also applies to whatever else is simulated
// there and stays set after the call.
JointedScene chain_scene(PhysicsWorld& world) {
  world.params.num_solver_iterations = CHAIN_SCENE_SOLVER_ITERATIONS;
  return chain(world);
}

JointedScene ragdolls(PhysicsWorld& world, int rows, int columns, float drop) {
  return ragdolls_with(world, rows, columns, drop, impulse_join);
}

JointedScene multibody_chain(PhysicsWorld& world, int links, float link_length, Vec3 anchor) {
  // Hinges about z: everything locked but AngZ.
  return chain_with(world, links, link_length, anchor, 0x1f, multibody_join);
}

// Same bodies and limits as the impulse version, but the result's joint list is empty. The anchor
// gap measure does not see these joints, since it walks impulse joints only.
JointedScene multibody_ragdolls(PhysicsWorld& world, int rows, int columns, float drop) {
  return ragdolls_with(world, rows, columns, drop, multibody_join);
}

MultibodyCounts multibody_counts(const PhysicsWorld& world) {
  MultibodyCounts c;
  world.multibody_joints.multibodies().for_each([&](MultibodyHandle, const Multibody& mb) {
    ++c.multibodies;
    c.degrees_of_freedom += mb.dof_count;
  });
  return c;
}

// Finds how far the worst enabled impulse joint has been pulled apart, as a length. Joints with a
// missing body are skipped, and with nothing to measure the result is 0.
float largest_anchor_gap(const PhysicsWorld& world) {
  float largest = 0.f;
  for (const auto& edge : world.impulse_joints.graph().edges()) {
    const ImpulseJoint& j = edge.weight;
    if (j.data.enabled != JointEnabled::Enabled) continue;
    const RigidBody* b1 = world.bodies.get(j.body1);
    const RigidBody* b2 = world.bodies.get(j.body2);
    if (b1 == nullptr || b2 == nullptr) continue;
    const Isometry f1 = b1->position * j.data.local_frame1;
    const Isometry f2 = b2->position * j.data.local_frame2;
    const Vec3 d = f2.translation - f1.translation;
    float gap2 = 0.f;
    for (int k = 0; k < 3; ++k) {
      // Only locked translations count, since sliding along a free axis is allowed motion. With x
      // and y locked and an offset of (0.03, 0.04, 0.5) in the joint frame, the gap is 0.05.
      if ((j.data.locked_axes & (1u << k)) == 0) continue;
      // The axes are those of the first body's joint frame, so they turn with that body.
      const Vec3 axis = f1.rotation.rotate(k == 0 ? Vec3::unit_x() : k == 1 ? Vec3::unit_y() : Vec3::unit_z());
      const float along = geometry::dot(d, axis);
      gap2 += along * along;
    }
    largest = std::max(largest, std::sqrt(gap2));
  }
  return largest;
}

}  // namespace kelvo::physics::scenes
