#include "kelvo/physics/world/soft_scenes.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/soft/soft_body_volume.hpp"
#include "kelvo/physics/world/scenes.hpp"

namespace kelvo::physics::scenes {

SoftBodyBuilder tetrahedral_bar(int nx, int ny, int nz, float pitch, Vec3 min_corner) {
  SoftBodyBuilder d;
  const int mx = nx + 1, my = ny + 1;
  const auto id = [mx, my](int x, int y, int z) { return static_cast<std::uint32_t>(x + mx * (y + my * z)); };
  for (int z = 0; z <= nz; ++z)
    for (int y = 0; y <= ny; ++y)
      for (int x = 0; x <= nx; ++x)
        d.positions.push_back(min_corner + Vec3{float(x), float(y), float(z)} * pitch);
  // Corner i of a small cube has x = bit 0, y = bit 1, z = bit 2. The two
  // splits mirror each other so that shared faces are cut the same way.
  static constexpr int EVEN[5][4] = {{0, 1, 2, 4}, {3, 2, 1, 7}, {5, 4, 7, 1}, {6, 7, 4, 2}, {1, 2, 4, 7}};
  static constexpr int ODD[5][4] = {{1, 0, 5, 3}, {2, 3, 6, 0}, {4, 5, 0, 6}, {7, 6, 3, 5}, {0, 3, 5, 6}};
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        std::uint32_t v[8];
        for (int i = 0; i < 8; ++i) v[i] = id(x + (i & 1), y + ((i >> 1) & 1), z + ((i >> 2) & 1));
        const auto& split = ((x + y + z) & 1) == 0 ? EVEN : ODD;
        // The builder makes every cell positive.
        for (const auto& t : split) d.tetrahedra.push_back({v[t[0]], v[t[1]], v[t[2]], v[t[3]]});
      }
  return d;
}

SoftBodyBuilder tetrahedral_cube(int n, float size, Vec3 min_corner) {
  return tetrahedral_bar(n, n, n, size / static_cast<float>(n), min_corner);
}

SoftBodyHandle jelly(PhysicsWorld& world, SoftElementModel model) {
  add_ground(world, 10.f);
  // High enough that its sag keeps it off the ground: it shows the
  // constraint solve alone.
  SoftBodyBuilder d = tetrahedral_cube(5, 1.f, {-0.5f, 0.3f, -0.5f});
  d.preserve_volume = true;
  d.element_model = model;
  // Damped so that its swing about the pinned row dies down in seconds.
  d.linear_damping = 1.f;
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

HangingJelly hanging_jelly(PhysicsWorld& world, SoftElementModel model) {
  HangingJelly out;
  RigidBodyBuilder fixed = RigidBodyBuilder::fixed();
  fixed.pose = Isometry::from_translation({0.f, 3.f, 0.f});
  auto built = fixed.build();
  if (!built) fw::fatal("scene body refused: " + built.error().field);
  out.anchor = world.bodies.insert(std::move(*built));
  out.box = add_box(world, {0.f, 2.5f, 0.f}, 0.4f);
  // A ball joint at the anchor: the box swings under it.
  out.joint = joint_at(world, out.anchor, out.box, {0.f, 3.f, 0.f}, GenericJoint::with_locked_axes(0x07));
  // Below the box: top face at y = 2.3.
  SoftBodyBuilder d = tetrahedral_cube(4, 1.f, {-0.5f, 1.3f, -0.5f});
  d.uniform_mass = 0.032f;
  d.element_model = model;
  auto h = world.insert_soft_body(d);
  if (!h) fw::fatal("scene soft body refused: " + to_string(h.error()));
  out.jelly = *h;
  SoftBody& body = world.soft_bodies.index_mut(*h);
  constexpr std::uint32_t SIDE = 5;
  for (std::uint32_t z = 1; z + 1 < SIDE; ++z)
    for (std::uint32_t x = 1; x + 1 < SIDE; ++x)
      if (!body.attach_particle(x + SIDE * ((SIDE - 1) + SIDE * z), out.box, world.bodies))
        fw::fatal("scene attachment refused");
  return out;
}

float largest_soft_stretch(const PhysicsWorld& world) {
  float out = 1.f;
  world.soft_bodies.bodies.for_each([&](SoftBodyHandle, const SoftBody& b) {
    if (b.enabled == 0) return;
    for (const SoftBodyEdge& e : b.edges) {
      if (!(e.rest_length > 0.f)) continue;
      const float l = geometry::norm(b.particles[e.particles[1]].position - b.particles[e.particles[0]].position);
      out = std::max(out, l / e.rest_length);
    }
  });
  return out;
}

float largest_soft_volume_error(const PhysicsWorld& world) {
  float out = 0.f;
  world.soft_bodies.bodies.for_each([&](SoftBodyHandle, const SoftBody& b) {
    if (b.enabled == 0) return;
    for (const SoftVolumeRegion& r : b.volume_regions) {
      if (r.rest_volume == 0.f) continue;
      const float v = region_volume(b, r);
      out = std::max(out, std::fabs(v - r.rest_volume) / std::fabs(r.rest_volume) * 100.f);
    }
  });
  return out;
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

namespace {

// Inserts the body with a deformable collider of 1 cm skin.
constexpr float SKIN = 0.01f;

SoftBodyHandle insert_with_skin(PhysicsWorld& world, SoftBodyBuilder& d) {
  ColliderBuilder collider;
  collider.contact_skin = SKIN;
  d.deformable_collider = collider;
  auto h = world.insert_soft_body(d);
  if (!h) fw::fatal("scene soft body refused: " + to_string(h.error()));
  return *h;
}

}  // namespace

std::vector<SoftBodyHandle> soft_pile(PhysicsWorld& world) {
  add_ground(world, 10.f);
  std::vector<SoftBodyHandle> out;
  for (int layer = 0; layer < 2; ++layer)
    for (int k = 0; k < 4; ++k) {
      // The upper layer sits over the gaps of the lower one.
      const float shift = layer == 0 ? 0.f : 0.3f;
      const Vec3 corner{-0.6f + 0.65f * static_cast<float>(k % 2) + shift, 0.05f + 0.45f * static_cast<float>(layer),
                        -0.6f + 0.65f * static_cast<float>(k / 2) + shift};
      SoftBodyBuilder d = tetrahedral_bar(5, 4, 5, 0.1f, corner);
      d.preserve_volume = true;
      d.solid = 2;
      out.push_back(insert_with_skin(world, d));
    }
  return out;
}

std::pair<SoftBodyHandle, SoftBodyHandle> soft_pair(PhysicsWorld& world, float gap) {
  world.gravity = {};
  const auto cube = [&](Vec3 corner) {
    SoftBodyBuilder d = tetrahedral_cube(2, 1.f, corner);
    d.solid = 2;
    return insert_with_skin(world, d);
  };
  const SoftBodyHandle a = cube({0.f, 0.f, 0.f});
  const Vec3 shift = gap < 0.f ? Vec3{0.f, 0.03f, 0.35f} : Vec3{};
  return {a, cube(Vec3{1.f + gap, 0.f, 0.f} + shift)};
}

SoftBodyHandle folded_sheet(PhysicsWorld& world, float gap) {
  add_ground(world, 10.f);
  constexpr int ARM = 8;
  constexpr int FOLD = 6;
  constexpr float PITCH = 0.1f;
  constexpr float THICK = 0.05f;
  constexpr float PI = 3.14159265f;
  // A flat bar of 2 ARM + FOLD small cubes along x, bent into a U: the
  // first ARM cubes are the lower arm on the ground, the next FOLD turn
  // about a hinge (the inner face on a radius of half the gap), the rest
  // run back above the lower arm, `gap` over it. Bending keeps each cell's
  // orientation, so the folded shape is the body's rest shape.
  // The lower arm's underside a millimetre over the skin it stands on:
  // started inside it, the arm is thrown up in the first step.
  constexpr float BASE = SKIN + 0.001f;
  SoftBodyBuilder d = tetrahedral_bar(2 * ARM + FOLD, 1, 4, PITCH, {0.f, 0.f, 0.f});
  const float hinge_x = ARM * PITCH;
  const float hinge_y = BASE + THICK + 0.5f * gap;
  const float fold_length = FOLD * PITCH;
  for (Vec3& p : d.positions) {
    // The bar's y runs over [0, PITCH]; the sheet is THICK thick.
    const float y = p.y / PITCH * THICK;
    const float rho = hinge_y - (BASE + y);
    const float along = p.x - hinge_x;
    if (along <= 0.f) {
      p = {p.x, BASE + y, p.z};
    } else if (along < fold_length) {
      const float theta = PI * along / fold_length;
      p = {hinge_x + rho * std::sin(theta), hinge_y - rho * std::cos(theta), p.z};
    } else {
      p = {hinge_x - (along - fold_length), hinge_y + rho, p.z};
    }
  }
  d.solid = 2;
  d.preserve_volume = true;
  const SoftBodyHandle h = insert_with_skin(world, d);
  // The sheet's mesh meets itself across the fold: self contacts on.
  for (SoftCluster& c : world.soft_bodies.index_mut(h).clusters)
    for (std::optional<CollisionMesh>& m : c.meshes)
      if (m) m->inter_cluster_contacts = true;
  return h;
}

namespace {

constexpr int TEAR_BAR_LENGTH = 60;

// The bar of both tear scenes: 60 × 1 × 1 cubes of 5 cm, weightless, end
// faces pinned into clusters of their own.
TearBar insert_tear_bar(PhysicsWorld& world, SoftBodyBuilder& d) {
  constexpr int LENGTH = TEAR_BAR_LENGTH;
  const auto layer = [&](std::uint32_t p) { return static_cast<int>(p % (LENGTH + 1)); };
  for (std::uint32_t p = 0; p < d.positions.size(); ++p)
    if (layer(p) == 0 || layer(p) == LENGTH) d.pinned.push_back(p);
  auto inserted = world.insert_soft_body(d);
  if (!inserted) fw::fatal("scene soft body refused: " + to_string(inserted.error()));
  TearBar scene;
  scene.bar = *inserted;
  std::vector<std::uint32_t> left, right;
  for (std::uint32_t p = 0; p < d.positions.size(); ++p) {
    if (layer(p) == 0) left.push_back(p);
    if (layer(p) == LENGTH) right.push_back(p);
  }
  const std::uint32_t left_cluster = *world.soft_bodies.add_cluster(scene.bar, left, world.bodies);
  const std::uint32_t right_cluster = *world.soft_bodies.add_cluster(scene.bar, right, world.bodies);
  const auto centre = [&](const std::vector<std::uint32_t>& ps) {
    Vec3 c;
    for (const std::uint32_t p : ps) c = c + d.positions[p] / static_cast<float>(ps.size());
    return c;
  };
  scene.left_start = centre(left);
  scene.right_start = centre(right);
  const SoftBody& body = world.soft_bodies.index(scene.bar);
  scene.left_end = body.clusters[left_cluster].proxy;
  scene.right_end = body.clusters[right_cluster].proxy;
  return scene;
}

SoftBodyBuilder tear_bar_description() {
  SoftBodyBuilder d = tetrahedral_bar(TEAR_BAR_LENGTH, 1, 1, 0.05f, {-1.5f, 1.5f, -0.025f});
  d.deformable_collider = ColliderBuilder{};
  d.element_model = SoftElementModel::Volume;
  d.material.tear_strain = 0.05f;
  d.material.edge_softness = {60.f, 1.f};
  // Weightless: a 3 m bar this thin would sag and strain most at its ends.
  d.gravity_scale = 0.f;
  d.may_sleep = false;
  return d;
}

}  // namespace

TearBar uniform_tear_bar(PhysicsWorld& world, float speed) {
  SoftBodyBuilder d = tear_bar_description();
  // One edge a step: a crack crosses the bar's section at one cube a step
  // (3 m/s, under a third of the bar's wave speed of about 10 m/s) rather
  // than in a single step, so the crack that leads unloads the other end
  // before a second one runs through there. Unlimited, both ends parted
  // at 0.1 m/s and faster.
  d.material.max_tears_per_step = 1;
  TearBar scene = insert_tear_bar(world, d);
  scene.speed = speed;
  // Started at full speed, the ends kick the layers beside them by
  // speed × step / pitch of strain in the first step (damage 0.99 at
  // 0.4 m/s) before the rest of the bar moves.
  scene.ramp = 1.f;
  return scene;
}

TearBar tear_bar(PhysicsWorld& world) {
  constexpr int LENGTH = TEAR_BAR_LENGTH;
  // The x edges from layer 4 to layer 5 tear at 1 % strain and the rest
  // hold 500 times more, so the bar parts there, near its left end where
  // the pull reaches first, cleanly in one step: pieces of 20 cells and
  // 280 cells.
  constexpr int WEAK_LAYER = 5;
  constexpr float WEAK_STRENGTH = 0.2f;
  SoftBodyBuilder d = tear_bar_description();
  const auto layer = [&](std::uint32_t p) { return static_cast<int>(p % (LENGTH + 1)); };
  TearBar scene = insert_tear_bar(world, d);
  SoftBody& body = world.soft_bodies.index_mut(scene.bar);
  for (SoftBodyEdge& e : body.edges) {
    const int a = layer(e.particles[0]), b = layer(e.particles[1]);
    const bool across = std::min(a, b) == WEAK_LAYER - 1 && std::max(a, b) == WEAK_LAYER;
    const Vec3 pa = d.positions[e.particles[0]], pb = d.positions[e.particles[1]];
    e.strength = across && pa.y == pb.y && pa.z == pb.z ? WEAK_STRENGTH : 100.f;
  }
  for (SoftBodyCell& c : body.cells) c.strength = 1e6f;
  return scene;
}

float tear_bar_travel(const TearBar& scene, float time) {
  if (scene.ramp > 0.f && time < scene.ramp) return scene.speed * time * time / (2.f * scene.ramp);
  return scene.speed * (time - 0.5f * scene.ramp);
}

void drive_tear_bar(PhysicsWorld& world, const TearBar& scene, float time) {
  const Vec3 shift{tear_bar_travel(scene, time), 0.f, 0.f};
  const auto drive = [&](RigidBodyHandle end, Vec3 at) {
    const RigidBody* proxy = world.bodies.get(end);
    if (proxy == nullptr) return;
    if (SoftBody* body = world.soft_bodies.get_mut(proxy->soft_body))
      body->set_cluster_target_pose(proxy->cluster_index, Isometry::from_translation(at));
  };
  drive(scene.left_end, scene.left_start - shift);
  drive(scene.right_end, scene.right_start + shift);
}

}  // namespace kelvo::physics::scenes
