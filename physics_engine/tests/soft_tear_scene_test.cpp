#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kelvo/physics/world/soft_scenes.hpp"
#include "test_world.hpp"

namespace kelvo::physics {
namespace {

struct TearCounter : EventHandler {
  std::size_t events = 0;
  std::size_t copies = 0;
  void handle_soft_body_tear_event(const SoftBodySet&, const SoftTearEvent& e) override {
    ++events;
    copies += e.particle_copies.size();
  }
};

float largest_damage(const PhysicsWorld& w) {
  float most = 0.f;
  w.soft_bodies.bodies.for_each([&](SoftBodyHandle, const SoftBody& b) {
    for (const SoftBodyEdge& e : b.edges) most = std::max(most, e.damage);
  });
  return most;
}

bool all_finite(const PhysicsWorld& w) {
  bool ok = true;
  w.soft_bodies.bodies.for_each([&](SoftBodyHandle, const SoftBody& b) {
    for (const SoftParticle& p : b.particles) ok = ok && is_finite(p.position) && is_finite(p.velocity);
  });
  return ok;
}

// The rest centre's position of the cluster behind `proxy`.
Vec3 end_centre(const PhysicsWorld& w, RigidBodyHandle proxy) {
  const RigidBody& r = w.bodies.index(proxy);
  const SoftBody& b = w.soft_bodies.index(r.soft_body);
  Vec3 c;
  const auto& ps = b.clusters.at(r.cluster_index).particles;
  for (const std::uint32_t p : ps) c = c + b.particles[p].position / static_cast<float>(ps.size());
  return c;
}

TEST(SoftTearScene, the_bar_tears_once_at_its_weak_layer_and_each_piece_follows_its_end) {
  PhysicsWorld w;
  const scenes::TearBar scene = scenes::tear_bar(w);
  TearCounter tears;
  int tore_at = -1;
  float dt = w.params.dt;
  for (int step = 0; step < 240; ++step) {
    scenes::drive_tear_bar(w, scene, dt * static_cast<float>(step + 1));
    ASSERT_TRUE(w.step(w.hooks, tears).has_value());
    ASSERT_TRUE(all_finite(w)) << "step " << step;
    // The set's split flag tells of the tearing step alone.
    EXPECT_EQ(w.soft_bodies.bodies_split, tears.events > 0 && tore_at < 0) << "step " << step;
    if (tears.events > 0 && tore_at < 0) tore_at = step;
    if (tore_at < 0) {
      ASSERT_LE(largest_damage(w), 1.f) << "damage passed 1 without a tear in step " << step;
    }
  }
  ASSERT_GE(tore_at, 0);
  EXPECT_EQ(tears.events, 1u);
  EXPECT_GT(tears.copies, 0u);
  EXPECT_EQ(w.soft_bodies.len(), 2u);
  const SoftBodyHandle left = w.bodies.index(scene.left_end).soft_body;
  const SoftBodyHandle right = w.bodies.index(scene.right_end).soft_body;
  EXPECT_NE(left, right);
  EXPECT_EQ(w.soft_bodies.index(left).cells.size(), 20u);
  EXPECT_EQ(w.soft_bodies.index(right).cells.size(), 280u);
  // Each end keeps being driven: it sits where its targets are.
  const float t = dt * 240.f;
  EXPECT_NEAR(end_centre(w, scene.left_end).x, scene.left_start.x - scene.speed * t, 1e-3f);
  EXPECT_NEAR(end_centre(w, scene.right_end).x, scene.right_start.x + scene.speed * t, 1e-3f);
  // The pieces have moved apart, and each one's proxies and deformable
  // colliders are where its particles are.
  float left_most = -1e9f, right_least = 1e9f;
  for (const SoftParticle& p : w.soft_bodies.index(left).particles) left_most = std::max(left_most, p.position.x);
  for (const SoftParticle& p : w.soft_bodies.index(right).particles) right_least = std::min(right_least, p.position.x);
  EXPECT_GT(right_least - left_most, 0.05f);
  for (const SoftBodyHandle h : {left, right}) {
    const SoftBody& b = w.soft_bodies.index(h);
    for (const SoftCluster& c : b.clusters) {
      if (!c.present()) continue;
      const RigidBody& proxy = w.bodies.index(c.proxy);
      EXPECT_EQ(proxy.soft_body, h);
      const float x = proxy.position.translation.x;
      EXPECT_TRUE(h == left ? x <= left_most : x >= right_least) << x;
      for (const auto& m : c.meshes) {
        if (!m) continue;
        const Collider* col = w.colliders.get(m->collider);
        ASSERT_NE(col, nullptr);
        test::expect_near(col->position.translation, proxy.position.translation, 1e-4f);
        EXPECT_EQ(col->collision_mesh->soft_body, h);
      }
    }
  }
}

// The bar with no weak place, pulled at 0.25 % to 4 % of its wave speed
// (about 10 m/s): it parts once, next to one of the driven ends, where its
// body-wide shape matching gathers the strain (the next test), and the
// lead crack unloads the other end before a second one runs through it.
// Before the drive was ramped and tears were limited to one edge a step
// the same bar ended in 2, 2, 3, 3 and 3 bodies.
TEST(SoftTearScene, a_uniform_bar_pulled_slow_or_fast_parts_once_beside_a_driven_end) {
  const float speeds[] = {0.025f, 0.05f, 0.1f, 0.2f, 0.4f};
  for (const float speed : speeds) {
    SCOPED_TRACE(speed);
    PhysicsWorld w;
    const scenes::TearBar scene = scenes::uniform_tear_bar(w, speed);
    TearCounter tears;
    const float dt = w.params.dt;
    // Until each end has gone 10 cm (three times the tear strain over the
    // bar), and a second more.
    const int steps = static_cast<int>((0.1f / speed + scene.ramp / 2.f + 1.f) / dt);
    int parted_at = -1;
    for (int step = 0; step < steps; ++step) {
      scenes::drive_tear_bar(w, scene, dt * static_cast<float>(step + 1));
      ASSERT_TRUE(w.step(w.hooks, tears).has_value());
      ASSERT_TRUE(all_finite(w)) << "step " << step;
      if (parted_at < 0 && w.soft_bodies.len() > 1) parted_at = step;
    }
    ASSERT_GE(parted_at, 0);
    EXPECT_EQ(w.soft_bodies.len(), 2u);
    const SoftBodyHandle left = w.bodies.index(scene.left_end).soft_body;
    const SoftBodyHandle right = w.bodies.index(scene.right_end).soft_body;
    ASSERT_NE(left, right);
    const std::size_t l = w.soft_bodies.index(left).cells.size(), r = w.soft_bodies.index(right).cells.size();
    EXPECT_EQ(l + r, 300u);
    EXPECT_LE(std::min(l, r), 30u) << "not beside an end";
    std::printf("uniform bar at %.3f m/s: parted at %.2f s into %zu and %zu cells, %zu tear events\n", speed,
                dt * static_cast<float>(parted_at + 1), l, r, tears.events);
  }
}

// Why the uniform bar parts beside an end: its body-wide cluster matches
// the bar's rest shape, which pulls every particle back towards where it
// was, like an elastic bed under the bar, so the pull reaches only some
// pitch × edge frequency / matching frequency (about 30 cm) in. Without
// that cluster's matching the pull spreads along the whole bar.
TEST(SoftTearScene, a_pulled_bar_held_to_its_rest_shape_strains_beside_its_ends_and_without_that_all_along) {
  for (const bool matching : {true, false}) {
    SCOPED_TRACE(matching);
    PhysicsWorld w;
    const scenes::TearBar scene = scenes::uniform_tear_bar(w, 0.05f);
    SoftBody& bar = w.soft_bodies.index_mut(scene.bar);
    bar.material.tear_strain.reset();
    bar.clusters[0].shape_matching = matching ? 1 : 0;
    const float dt = w.params.dt;
    for (int step = 0; step < 150; ++step) {
      scenes::drive_tear_bar(w, scene, dt * static_cast<float>(step + 1));
      ASSERT_TRUE(w.step(w.hooks, w.events).has_value());
    }
    // The mean strain of the edges along x, by the cube layer they span.
    const SoftBody& b = w.soft_bodies.index(scene.bar);
    std::vector<float> strain(60, 0.f), count(60, 0.f);
    for (const SoftBodyEdge& e : b.edges) {
      const Vec3 ra = b.particles[e.particles[0]].rest_position, rb = b.particles[e.particles[1]].rest_position;
      if (std::fabs(ra.y - rb.y) > 1e-4f || std::fabs(ra.z - rb.z) > 1e-4f) continue;
      const float length = geometry::norm(b.particles[e.particles[1]].position - b.particles[e.particles[0]].position);
      const auto k = static_cast<std::size_t>(std::lround((std::min(ra.x, rb.x) + 1.5f) / 0.05f));
      strain[k] += length / e.rest_length - 1.f;
      count[k] += 1.f;
    }
    for (std::size_t k = 0; k < 60; ++k) strain[k] /= count[k];
    // Layers 1 and 58 (beside the pinned faces) against the middle two.
    const float ends = 0.5f * (strain[1] + strain[58]);
    const float middle = 0.5f * (strain[29] + strain[30]);
    // Each end has gone 0.05 × (2.5 s − 0.5 s) = 10 cm: 6.7 % over the bar.
    if (matching) {
      EXPECT_GT(ends, 0.1f);
      EXPECT_LT(middle, 0.01f * ends);
    } else {
      EXPECT_NEAR(middle, 0.067f, 0.02f);
      EXPECT_NEAR(ends, middle, 0.25f * middle);
    }
    std::printf("pulled bar, shape matching %s: strain beside the ends %.4f, in the middle %.4f\n",
                matching ? "on" : "off", ends, middle);
  }
}

// The vertex contacts between the deformable colliders of two soft bodies.
std::vector<SoftVertexContact> contacts_between(const PhysicsWorld& w, SoftBodyHandle x, SoftBodyHandle y) {
  std::vector<SoftVertexContact> out;
  const auto colliders_of = [&](SoftBodyHandle h) {
    std::vector<ColliderHandle> cs;
    for (const SoftCluster& c : w.soft_bodies.index(h).clusters)
      for (const auto& m : c.meshes)
        if (m && w.colliders.get(m->collider) != nullptr) cs.push_back(m->collider);
    return cs;
  };
  for (const ColliderHandle cx : colliders_of(x))
    for (const ColliderHandle cy : colliders_of(y))
      if (const ContactPair* p = w.narrow_phase.contact_pair(cx, cy); p != nullptr && p->soft_cache)
        for (const SoftContactManifold& m : p->soft_cache->manifolds)
          out.insert(out.end(), m.vertex_contacts.begin(), m.vertex_contacts.end());
  return out;
}

TEST(SoftTearScene, the_two_pieces_of_the_torn_bar_meet_along_the_crack_as_siblings) {
  PhysicsWorld w;
  const scenes::TearBar scene = scenes::tear_bar(w);
  TearCounter tears;
  int step = 0;
  for (; step < 240 && tears.events == 0; ++step) {
    scenes::drive_tear_bar(w, scene, w.params.dt * static_cast<float>(step + 1));
    ASSERT_TRUE(w.step(w.hooks, tears).has_value());
  }
  ASSERT_EQ(tears.events, 1u);
  const SoftBodyHandle left = w.bodies.index(scene.left_end).soft_body;
  const SoftBodyHandle right = w.bodies.index(scene.right_end).soft_body;
  ASSERT_NE(left, right);
  EXPECT_TRUE(w.soft_bodies.index(left).split_source == right || w.soft_bodies.index(right).split_source == left);
  // The pieces' new colliders meet in one of the next collision passes
  // (the second, as the broad phase takes them in).
  std::vector<SoftVertexContact> contacts;
  for (int k = 0; k < 3 && contacts.empty(); ++k, ++step) {
    scenes::drive_tear_bar(w, scene, w.params.dt * static_cast<float>(step + 1));
    ASSERT_TRUE(w.step(w.hooks, tears).has_value());
    contacts = contacts_between(w, left, right);
  }
  ASSERT_FALSE(contacts.empty());
  // Crossing candidates (no normal yet) never carry the flag.
  std::size_t siblings = 0;
  for (const SoftVertexContact& c : contacts) {
    const bool crossing = c.has_face_normal == 0 && c.normal == Vec3{};
    if (!crossing) {
      EXPECT_EQ(c.sibling, 1);
    }
    siblings += c.sibling;
  }
  EXPECT_GT(siblings, 0u);
}

}  // namespace
}  // namespace kelvo::physics
