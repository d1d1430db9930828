#include "kelvo/physics/world/soft_scenes.hpp"

#include <algorithm>
#include <vector>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/world/scenes.hpp"

namespace kelvo::physics::scenes {

SoftBodyBuilder tetrahedral_cube(int n, float size, Vec3 min_corner) {
  SoftBodyBuilder d;
  const int m = n + 1;
  const auto id = [m](int x, int y, int z) { return static_cast<std::uint32_t>(x + m * (y + m * z)); };
  const float pitch = size / static_cast<float>(n);
  for (int z = 0; z < m; ++z)
    for (int y = 0; y < m; ++y)
      for (int x = 0; x < m; ++x)
        d.positions.push_back(min_corner + Vec3{float(x), float(y), float(z)} * pitch);
  // Corner i of a small cube has x = bit 0, y = bit 1, z = bit 2. The two
  // splits mirror each other so that shared faces are cut the same way.
  static constexpr int EVEN[5][4] = {{0, 1, 2, 4}, {3, 2, 1, 7}, {5, 4, 7, 1}, {6, 7, 4, 2}, {1, 2, 4, 7}};
  static constexpr int ODD[5][4] = {{1, 0, 5, 3}, {2, 3, 6, 0}, {4, 5, 0, 6}, {7, 6, 3, 5}, {0, 3, 5, 6}};
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        std::uint32_t v[8];
        for (int i = 0; i < 8; ++i) v[i] = id(x + (i & 1), y + ((i >> 1) & 1), z + ((i >> 2) & 1));
        const auto& split = ((x + y + z) & 1) == 0 ? EVEN : ODD;
        // The builder makes every cell positive.
        for (const auto& t : split) d.tetrahedra.push_back({v[t[0]], v[t[1]], v[t[2]], v[t[3]]});
      }
  return d;
}

SoftBodyHandle jelly(PhysicsWorld& world) {
  add_ground(world, 10.f);
  SoftBodyBuilder d = tetrahedral_cube(5, 1.f, {-0.5f, 0.05f, -0.5f});
  d.preserve_volume = true;
  d.deformable_collider = ColliderBuilder{};
  auto h = world.insert_soft_body(d);
  if (!h) fw::fatal("scene soft body refused: " + to_string(h.error()));
  // A second cluster over the upper half, and the back row of the top face
  // pinned where it stands.
  constexpr std::uint32_t SIDE = 6;
  std::vector<std::uint32_t> upper;
  for (std::uint32_t z = 0; z < SIDE; ++z)
    for (std::uint32_t y = SIDE / 2; y < SIDE; ++y)
      for (std::uint32_t x = 0; x < SIDE; ++x) upper.push_back(x + SIDE * (y + SIDE * z));
  std::sort(upper.begin(), upper.end());
  if (!world.soft_bodies.add_cluster(*h, upper, world.bodies)) fw::fatal("scene cluster refused");
  SoftBody& body = world.soft_bodies.index_mut(*h);
  for (std::uint32_t x = 0; x < SIDE; ++x) (void)body.set_particle_pinned(x + SIDE * (SIDE - 1), true);
  return *h;
}

SoftBodyHandle soft_drop(PhysicsWorld& world) {
  add_ground(world, 10.f);
  SoftBodyBuilder d = tetrahedral_cube(5, 1.f, {-0.5f, 0.5f, -0.5f});
  d.preserve_volume = true;
  d.solid = 2;
  d.deformable_collider = ColliderBuilder{};
  auto h = world.insert_soft_body(d);
  if (!h) fw::fatal("scene soft body refused: " + to_string(h.error()));
  return *h;
}

std::pair<SoftBodyHandle, SoftBodyHandle> soft_pair(PhysicsWorld& world, float gap) {
  world.gravity = {};
  const auto cube = [&](Vec3 corner) {
    SoftBodyBuilder d = tetrahedral_cube(2, 1.f, corner);
    d.solid = 2;
    ColliderBuilder collider;
    collider.contact_skin = 0.01f;
    d.deformable_collider = collider;
    auto h = world.insert_soft_body(d);
    if (!h) fw::fatal("scene soft body refused: " + to_string(h.error()));
    return *h;
  };
  const SoftBodyHandle a = cube({0.f, 0.f, 0.f});
  const Vec3 shift = gap < 0.f ? Vec3{0.f, 0.03f, 0.35f} : Vec3{};
  return {a, cube(Vec3{1.f + gap, 0.f, 0.f} + shift)};
}

}  // namespace kelvo::physics::scenes
