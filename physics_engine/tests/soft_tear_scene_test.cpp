#include <gtest/gtest.h>

#include <cmath>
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
