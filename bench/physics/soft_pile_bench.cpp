// Our soft bodies against Bullet's (btSoftBody in a btSoftRigidDynamicsWorld
// with btSoftBodyRigidBodyCollisionConfiguration), single-threaded, in one
// run so the ratio holds on a loaded machine.
//
// Scene (both engines): the eight blocks of `scenes::soft_pile`, each
// 5 × 4 × 5 small cubes of five tetrahedra (500 cells, 180 particles of
// 1 kg), in two layers over a fixed ground box whose top is y = 0. Bullet
// gets the same particles and tetrahedra, every distinct tetrahedron edge
// as a link and the boundary triangles as faces; linear and volume
// stiffness 1 (the closest to our stiff cells with volume kept), four
// position iterations like our four solver iterations, collisions
// SDF_RS | VF_SS and a 1 cm margin like our 1 cm skins. Bullet steps with
// stepSimulation(1/60, 0), ours with the world's defaults. Each case times
// 600 steps from the scene as built; the engines alternate in rounds and
// the best round of each is kept.
//
// The last benchmark prints the ratio (Bullet's time over ours; the goal
// is ≥ 0.5) and, side by side, each engine's largest volume error, largest
// penetration below the ground's top and resting drift (how far the
// blocks' centres move over the last 300 steps), then whether ours keeps
// its quality goal (volume error ≤ 1.5 %, penetration ≤ 12 mm, drift
// ≤ 1 mm). Times are the stepping thread's CPU time.

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <BulletSoftBody/btSoftBody.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "best_timings.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/world/physics_world.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"

namespace kelvo::physics {
namespace {

constexpr int STEPS = 600;
constexpr int SETTLED = 300;
constexpr float DT = 1.f / 60.f;
constexpr double GOAL = 0.5;
// The quality our pile must keep while it gets faster.
constexpr double MAX_VOLUME_ERROR = 1.5;  // percent
constexpr double MAX_PENETRATION = 0.012;  // metres
constexpr double MAX_DRIFT = 0.001;        // metres: resting blocks stay put
constexpr int ROUNDS = 3;

struct Quality {
  double volume_error = 0.0;  // percent, largest over bodies and steps after settling
  double penetration = 0.0;   // metres below y = 0, largest over the run
  double drift = 0.0;         // metres, largest centre movement over the last 300 steps
};

std::map<std::string, Quality>& qualities() {
  static std::map<std::string, Quality> q;
  return q;
}

// The pile's blocks as descriptions, in the scene's order and places.
std::vector<SoftBodyBuilder> pile_blocks() {
  std::vector<SoftBodyBuilder> out;
  for (int layer = 0; layer < 2; ++layer)
    for (int k = 0; k < 4; ++k) {
      const float shift = layer == 0 ? 0.f : 0.3f;
      const Vec3 corner{-0.6f + 0.65f * static_cast<float>(k % 2) + shift, 0.05f + 0.45f * static_cast<float>(layer),
                        -0.6f + 0.65f * static_cast<float>(k / 2) + shift};
      out.push_back(scenes::tetrahedral_bar(5, 4, 5, 0.1f, corner));
    }
  return out;
}

double tet_volume(const btVector3& a, const btVector3& b, const btVector3& c, const btVector3& d) {
  return static_cast<double>((b - a).dot((c - a).cross(d - a))) / 6.0;
}

struct BulletPile {
  std::unique_ptr<btSoftBodyRigidBodyCollisionConfiguration> config;
  std::unique_ptr<btCollisionDispatcher> dispatcher;
  std::unique_ptr<btDbvtBroadphase> broadphase;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
  std::unique_ptr<btSoftRigidDynamicsWorld> world;
  std::unique_ptr<btBoxShape> ground_shape;
  std::unique_ptr<btDefaultMotionState> ground_motion;
  std::unique_ptr<btRigidBody> ground;
  std::vector<btSoftBody*> bodies;
  std::vector<std::vector<std::array<int, 4>>> tets;
  std::vector<double> rest_volumes;

  BulletPile() {
    config = std::make_unique<btSoftBodyRigidBodyCollisionConfiguration>();
    dispatcher = std::make_unique<btCollisionDispatcher>(config.get());
    broadphase = std::make_unique<btDbvtBroadphase>();
    solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    world = std::make_unique<btSoftRigidDynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(), config.get());
    world->setGravity(btVector3(0.f, -9.81f, 0.f));
    btSoftBodyWorldInfo& info = world->getWorldInfo();
    info.m_gravity = btVector3(0.f, -9.81f, 0.f);
    info.m_dispatcher = dispatcher.get();
    info.m_broadphase = broadphase.get();
    info.m_sparsesdf.Initialize();
    ground_shape = std::make_unique<btBoxShape>(btVector3(10.f, 0.5f, 10.f));
    ground_motion = std::make_unique<btDefaultMotionState>(btTransform(btQuaternion::getIdentity(), btVector3(0.f, -0.5f, 0.f)));
    ground = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(0.f, ground_motion.get(), ground_shape.get()));
    world->addRigidBody(ground.get());
    for (const SoftBodyBuilder& d : pile_blocks()) {
      std::vector<btVector3> x;
      std::vector<btScalar> m(d.positions.size(), 1.f);
      for (const Vec3 p : d.positions) x.emplace_back(p.x, p.y, p.z);
      auto* sb = new btSoftBody(&info, static_cast<int>(x.size()), x.data(), m.data());
      std::map<std::pair<int, int>, int> edges;
      std::map<std::array<int, 3>, std::pair<int, std::array<int, 3>>> faces;
      std::vector<std::array<int, 4>> body_tets;
      double rest = 0.0;
      for (const auto& t : d.tetrahedra) {
        const std::array<int, 4> q{static_cast<int>(t[0]), static_cast<int>(t[1]), static_cast<int>(t[2]),
                                   static_cast<int>(t[3])};
        sb->appendTetra(q[0], q[1], q[2], q[3]);
        body_tets.push_back(q);
        rest += std::fabs(tet_volume(x[q[0]], x[q[1]], x[q[2]], x[q[3]]));
        for (int i = 0; i < 4; ++i)
          for (int j = i + 1; j < 4; ++j) edges[{std::min(q[i], q[j]), std::max(q[i], q[j])}] = 1;
        // Boundary faces: those of one tetrahedron only.
        const int tri[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
        for (const auto& f : tri) {
          std::array<int, 3> key{q[f[0]], q[f[1]], q[f[2]]};
          std::sort(key.begin(), key.end());
          auto& e = faces[key];
          ++e.first;
          e.second = {q[f[0]], q[f[1]], q[f[2]]};
        }
      }
      for (const auto& [e, _] : edges) sb->appendLink(e.first, e.second);
      for (const auto& [k, f] : faces)
        if (f.first == 1) sb->appendFace(f.second[0], f.second[1], f.second[2]);
      sb->m_materials[0]->m_kLST = 1.f;
      sb->m_materials[0]->m_kVST = 1.f;
      sb->m_cfg.piterations = 4;
      sb->m_cfg.kVC = 1.f;
      sb->m_cfg.collisions = btSoftBody::fCollision::SDF_RS | btSoftBody::fCollision::VF_SS;
      sb->getCollisionShape()->setMargin(0.01f);
      sb->setActivationState(DISABLE_DEACTIVATION);
      world->addSoftBody(sb);
      bodies.push_back(sb);
      tets.push_back(std::move(body_tets));
      rest_volumes.push_back(rest);
    }
  }
  ~BulletPile() {
    for (btSoftBody* b : bodies) {
      world->removeSoftBody(b);
      delete b;
    }
    world->removeRigidBody(ground.get());
  }
  void step() { world->stepSimulation(DT, 0); }
  btVector3 centre(std::size_t i) const {
    btVector3 c(0.f, 0.f, 0.f);
    for (int n = 0; n < bodies[i]->m_nodes.size(); ++n) c += bodies[i]->m_nodes[n].m_x;
    return c / static_cast<btScalar>(bodies[i]->m_nodes.size());
  }
  void measure(Quality& q, bool settled) const {
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      const btSoftBody& b = *bodies[i];
      double v = 0.0;
      for (const auto& t : tets[i])
        v += std::fabs(tet_volume(b.m_nodes[t[0]].m_x, b.m_nodes[t[1]].m_x, b.m_nodes[t[2]].m_x, b.m_nodes[t[3]].m_x));
      if (settled) q.volume_error = std::max(q.volume_error, 100.0 * std::fabs(v - rest_volumes[i]) / rest_volumes[i]);
      for (int n = 0; n < b.m_nodes.size(); ++n)
        q.penetration = std::max(q.penetration, -static_cast<double>(b.m_nodes[n].m_x.y()));
    }
  }
};

Vec3 centre_of(const SoftBody& b) {
  Vec3 c;
  for (const SoftParticle& p : b.particles) c = c + p.position;
  return c / static_cast<float>(b.particles.size());
}

double run_ours(Quality& q) {
  PhysicsWorld w;
  const std::vector<SoftBodyHandle> pile = scenes::soft_pile(w);
  std::vector<Vec3> start(pile.size());
  double ms = 0.0;
  for (int i = 0; i < STEPS; ++i) {
    ms += bench::time_steps([&] { (void)w.step(); }, 1);
    if (i == SETTLED)
      for (std::size_t k = 0; k < pile.size(); ++k) start[k] = centre_of(w.soft_bodies.index(pile[k]));
    if (i >= SETTLED) q.volume_error = std::max(q.volume_error, static_cast<double>(scenes::largest_soft_volume_error(w)));
    for (const SoftBodyHandle h : pile)
      for (const SoftParticle& p : w.soft_bodies.index(h).particles)
        q.penetration = std::max(q.penetration, -static_cast<double>(p.position.y));
  }
  for (std::size_t k = 0; k < pile.size(); ++k)
    q.drift = std::max(q.drift, static_cast<double>(norm(centre_of(w.soft_bodies.index(pile[k])) - start[k])));
  return ms / STEPS;
}

double run_bullet(Quality& q) {
  BulletPile pile;
  std::vector<btVector3> start(pile.bodies.size());
  double ms = 0.0;
  for (int i = 0; i < STEPS; ++i) {
    ms += bench::time_steps([&] { pile.step(); }, 1);
    if (i == SETTLED)
      for (std::size_t k = 0; k < pile.bodies.size(); ++k) start[k] = pile.centre(k);
    pile.measure(q, i >= SETTLED);
  }
  for (std::size_t k = 0; k < pile.bodies.size(); ++k)
    q.drift = std::max(q.drift, static_cast<double>((pile.centre(k) - start[k]).length()));
  return ms / STEPS;
}

void BM_SoftPileStepPair(benchmark::State& state) {
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      Quality ours, bullet;
      bench::record("soft pile ours", run_ours(ours));
      bench::record("soft pile bullet", run_bullet(bullet));
      qualities()["ours"] = ours;
      qualities()["bullet"] = bullet;
    }
  }
}

void BM_SoftPileRatio(benchmark::State& state) {
  for (auto _ : state) {
    const double ours = bench::timings()["soft pile ours"];
    const double bullet = bench::timings()["soft pile bullet"];
    const double ratio = ours > 0.0 ? bullet / ours : 0.0;
    state.counters["bullet_over_ours"] = ratio;
    std::printf("soft pile, 8 blocks of 500 cells, 600 steps: ours %.3f ms/step, Bullet %.3f ms/step, Bullet/ours %.2f (goal >= %.1f)%s\n",
                ours, bullet, ratio, GOAL, ratio >= GOAL ? "" : " -- goal missed");
    for (const char* who : {"ours", "bullet"}) {
      const Quality& q = qualities()[who];
      std::printf("  %-6s volume error %.2f %%, largest penetration %.1f mm, resting drift %.1f mm\n", who, q.volume_error,
                  q.penetration * 1000.0, q.drift * 1000.0);
    }
    const Quality& q = qualities()["ours"];
    const bool kept = q.volume_error <= MAX_VOLUME_ERROR && q.penetration <= MAX_PENETRATION && q.drift <= MAX_DRIFT;
    std::printf("  ours   quality goal (volume error <= %.1f %%, penetration <= %.0f mm, drift <= %.0f mm) %s\n",
                MAX_VOLUME_ERROR, MAX_PENETRATION * 1000.0, MAX_DRIFT * 1000.0, kept ? "kept" : "-- QUALITY GOAL MISSED");
  }
}

BENCHMARK(BM_SoftPileStepPair)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftPileRatio)->Iterations(1)->Repetitions(1);

}  // namespace
}  // namespace kelvo::physics
