// Shared scenes: ground, boxes, pyramid, stack, pile, slope, projectile.

#include "kelvo/physics/world/scenes.hpp"

#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"

namespace kelvo::physics::scenes {

namespace {

RigidBodyHandle add_body_with(PhysicsWorld& world, RigidBodyBuilder b, geometry::SharedShape shape,
                              const BoxMaterial& m, float mass) {
  auto built = b.build();
  if (!built) fw::fatal("scene body refused: " + built.error().field);
  const RigidBodyHandle h = world.bodies.insert(std::move(*built));
  ColliderBuilder cb = ColliderBuilder::with_shape(std::move(shape));
  cb.friction = m.friction;
  cb.restitution = m.restitution;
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

RigidBodyHandle add_ground(PhysicsWorld& world, float half_extent, const BoxMaterial& m) {
  return add_fixed_box(world, Isometry::from_translation({0.f, -0.5f, 0.f}), {half_extent, 0.5f, half_extent}, m);
}

RigidBodyHandle add_box(PhysicsWorld& world, Vec3 centre, float size, const BoxMaterial& m) {
  RigidBodyBuilder b = RigidBodyBuilder::dynamic();
  b.pose = Isometry::from_translation(centre);
  b.can_sleep = m.can_sleep;
  return add_body_with(world, b, geometry::make_cuboid(Vec3::splat(size * 0.5f)), m, 1.f);
}

std::vector<RigidBodyHandle> pyramid(PhysicsWorld& world, int base, float gap, const BoxMaterial& m) {
  add_ground(world, 50.f, m);
  std::vector<RigidBodyHandle> out;
  const float pitch = 1.f + gap;
  for (int row = 0; row < base; ++row) {
    const int n = base - row;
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

std::vector<RigidBodyHandle> pile(PhysicsWorld& world, int n, float pitch, float inner, const BoxMaterial& m) {
  add_ground(world, inner, m);
  const float half = inner * 0.5f;
  const float wall_h = 0.5f * pitch * static_cast<float>(n) + 2.f;
  // Four walls 1 m thick around the square.
  add_fixed_box(world, Isometry::from_translation({half + 0.5f, wall_h, 0.f}), {0.5f, wall_h, half + 1.f}, m);
  add_fixed_box(world, Isometry::from_translation({-half - 0.5f, wall_h, 0.f}), {0.5f, wall_h, half + 1.f}, m);
  add_fixed_box(world, Isometry::from_translation({0.f, wall_h, half + 0.5f}), {half + 1.f, wall_h, 0.5f}, m);
  add_fixed_box(world, Isometry::from_translation({0.f, wall_h, -half - 0.5f}), {half + 1.f, wall_h, 0.5f}, m);
  std::vector<RigidBodyHandle> out;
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
  b.pose = Isometry{tilt, tilt.rotate({0.f, 0.5f, 0.f})};
  b.can_sleep = m.can_sleep;
  return add_body_with(world, b, geometry::make_cuboid(Vec3::splat(0.5f)), m, 1.f);
}

RigidBodyHandle projectile(PhysicsWorld& world, Vec3 start, Vec3 velocity, float radius) {
  RigidBodyBuilder b = RigidBodyBuilder::dynamic();
  b.pose = Isometry::from_translation(start);
  b.linvel = velocity;
  b.ccd_enabled = true;
  b.can_sleep = false;
  return add_body_with(world, b, geometry::make_ball(radius), {}, 1.f);
}

}  // namespace kelvo::physics::scenes
