// Our multibodies against Bullet's Featherstone multibodies
// (btMultiBody in a btMultiBodyDynamicsWorld with btMultiBodyConstraintSolver),
// single-threaded, in one run so the ratios hold on a loaded machine.
//
// Scenes (both engines, the same links, masses, pivots and limits):
// - the 20-link revolute chain: capsules of 1 kg and 0.3 m on hinges about
//   z under a fixed base, released horizontally (`scenes::multibody_chain`);
// - the same chain with 50 links: our assembly (subtree inertias summed
//   from the leaves up) grows as n² per substep and the factorisation
//   along the tree, which a chain fills completely, as n³; Bullet's
//   articulated-body recursion as n;
// - 25 ragdolls of 11 boxes, each one multibody on a free pelvis, dropped
//   1 m onto a fixed ground box (`scenes::multibody_ragdolls`). Bullet:
//   spherical links where ours are ball joints (with
//   btMultiBodySphericalJointLimit at the half-range of our limits),
//   revolute elbows and knees with btMultiBodyJointLimitConstraint.
// Bullet steps with stepSimulation(1/60, 0); ours runs the world's
// default parameters. Deactivation is off in both; a link does not collide
// with its parent. Each case times 600 steps from the scene as built, in
// the stepping thread's CPU time; ours and Bullet alternate in rounds and
// the best round of each is kept.
//
// The last benchmark prints the ratios (Bullet's time over ours; the goal
// is ≥ 1.0) and says plainly when a goal is missed.

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <BulletDynamics/Featherstone/btMultiBody.h>
#include <BulletDynamics/Featherstone/btMultiBodyConstraintSolver.h>
#include <BulletDynamics/Featherstone/btMultiBodyDynamicsWorld.h>
#include <BulletDynamics/Featherstone/btMultiBodyJointLimitConstraint.h>
#include <BulletDynamics/Featherstone/btMultiBodyLinkCollider.h>
#include <BulletDynamics/Featherstone/btMultiBodySphericalJointLimit.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "best_timings.hpp"
#include "kelvo/physics/world/scenes.hpp"

namespace kelvo::physics {
namespace {

constexpr int STEPS = 600;
constexpr float DT = 1.f / 60.f;
constexpr double GOAL = 1.0;
constexpr int ROUNDS = 3;

enum class Scene { Chain20, Chain50, Ragdolls };

const char* scene_name(Scene s) {
  switch (s) {
    case Scene::Chain20: return "20-link multibody chain";
    case Scene::Chain50: return "50-link multibody chain";
    case Scene::Ragdolls: return "25 multibody ragdolls";
  }
  return "";
}

using bench::record;
using bench::timings;

template <class Step>
double time_steps(Step&& step) {
  return bench::time_steps(step, STEPS);
}

// --- Bullet

btVector3 bt(Vec3 v) { return {v.x, v.y, v.z}; }

struct BulletMultibodyWorld {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btMultiBodyConstraintSolver solver;
  btMultiBodyDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btMultiBody>> multibodies;
  std::vector<std::unique_ptr<btMultiBodyLinkCollider>> colliders;
  std::vector<std::unique_ptr<btMultiBodyConstraint>> limits;
  std::vector<std::unique_ptr<btDefaultMotionState>> motions;
  std::vector<std::unique_ptr<btRigidBody>> statics;

  // One link of a multibody being built: its shape, mass, parent (−1 the
  // base), pivot offsets (parent centre → pivot, pivot → own centre, all
  // frames unrotated) and joint.
  struct Link {
    btCollisionShape* shape;
    float mass;
    int parent;
    Vec3 parent_to_pivot;
    Vec3 pivot_to_com;
    enum class Kind { Revolute, Spherical } kind;
    Vec3 axis;
    // Revolute: [lower, upper]; spherical: swing x, swing y, twist ranges
    // (0 = none).
    float a = 0.f, b = 0.f, c = 0.f;
    bool limited = false;
  };

  btCollisionShape* keep(std::unique_ptr<btCollisionShape> s) {
    shapes.push_back(std::move(s));
    return shapes.back().get();
  }

  static btVector3 inertia_of(btCollisionShape* s, float mass) {
    btVector3 i(0.f, 0.f, 0.f);
    if (mass > 0.f) s->calculateLocalInertia(mass, i);
    return i;
  }

  // A multibody whose base sits at `base_at` (fixed without a shape).
  void add_multibody(btCollisionShape* base_shape, float base_mass, Vec3 base_at, const std::vector<Link>& links) {
    const bool fixed = base_shape == nullptr;
    auto mb = std::make_unique<btMultiBody>(static_cast<int>(links.size()), fixed ? 0.f : base_mass,
                                            fixed ? btVector3(0.f, 0.f, 0.f) : inertia_of(base_shape, base_mass), fixed,
                                            false);
    mb->setBasePos(bt(base_at));
    mb->setWorldToBaseRot(btQuaternion::getIdentity());
    mb->setHasSelfCollision(true);
    for (std::size_t i = 0; i < links.size(); ++i) {
      const Link& l = links[i];
      const btVector3 inertia = inertia_of(l.shape, l.mass);
      if (l.kind == Link::Kind::Revolute)
        mb->setupRevolute(static_cast<int>(i), l.mass, inertia, l.parent, btQuaternion::getIdentity(), bt(l.axis),
                          bt(l.parent_to_pivot), bt(l.pivot_to_com), true);
      else
        mb->setupSpherical(static_cast<int>(i), l.mass, inertia, l.parent, btQuaternion::getIdentity(),
                           bt(l.parent_to_pivot), bt(l.pivot_to_com), true);
    }
    mb->finalizeMultiDof();
    mb->setCanSleep(false);
    world.addMultiBody(mb.get());

    btAlignedObjectArray<btQuaternion> scratch_q;
    btAlignedObjectArray<btVector3> scratch_m;
    mb->forwardKinematics(scratch_q, scratch_m);
    auto add_collider = [&](btCollisionShape* shape, int link, const btTransform& at) {
      auto col = std::make_unique<btMultiBodyLinkCollider>(mb.get(), link);
      col->setCollisionShape(shape);
      col->setWorldTransform(at);
      col->setFriction(0.5f);
      col->setActivationState(DISABLE_DEACTIVATION);
      world.addCollisionObject(col.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
      if (link < 0)
        mb->setBaseCollider(col.get());
      else
        mb->getLink(link).m_collider = col.get();
      colliders.push_back(std::move(col));
    };
    if (!fixed) add_collider(base_shape, -1, mb->getBaseWorldTransform());
    for (std::size_t i = 0; i < links.size(); ++i) {
      const int k = static_cast<int>(i);
      add_collider(links[i].shape, k, mb->getLink(k).m_cachedWorldTransform);
      const Link& l = links[i];
      if (!l.limited) continue;
      if (l.kind == Link::Kind::Revolute)
        limits.push_back(std::make_unique<btMultiBodyJointLimitConstraint>(mb.get(), k, l.a, l.b));
      else
        limits.push_back(std::make_unique<btMultiBodySphericalJointLimit>(mb.get(), k, l.a, l.b, l.c, 1000.f));
      world.addMultiBodyConstraint(limits.back().get());
    }
    multibodies.push_back(std::move(mb));
  }

  void chain(int count) {
    const Vec3 anchor{0.f, 20.f, 0.f};
    const float length = 0.3f, radius = 0.25f * length;
    btCollisionShape* capsule = keep(std::make_unique<btCapsuleShapeX>(radius, length - 2.f * radius));
    std::vector<Link> links;
    for (int i = 0; i < count; ++i) {
      Link l{capsule, 1.f, i - 1, i == 0 ? Vec3{} : Vec3{0.5f * length, 0.f, 0.f}, {0.5f * length, 0.f, 0.f},
             Link::Kind::Revolute, {0.f, 0.f, 1.f}};
      links.push_back(l);
    }
    add_multibody(nullptr, 0.f, anchor, links);
  }

  btCollisionShape* box(Vec3 half) { return keep(std::make_unique<btBoxShape>(bt(half))); }
  static float box_mass(Vec3 half) { return 8.f * half.x * half.y * half.z * 1000.f; }

  // The figures of `scenes::multibody_ragdolls(w, 5, 5, 1)`, pelvis first.
  void ragdolls() {
    auto ground_shape = std::make_unique<btBoxShape>(btVector3(50.f, 0.5f, 50.f));
    motions.push_back(std::make_unique<btDefaultMotionState>(
        btTransform(btQuaternion::getIdentity(), btVector3(0.f, -0.5f, 0.f))));
    btRigidBody::btRigidBodyConstructionInfo info(0.f, motions.back().get(), ground_shape.get());
    info.m_friction = 0.5f;
    statics.push_back(std::make_unique<btRigidBody>(info));
    world.addRigidBody(statics.back().get());
    shapes.push_back(std::move(ground_shape));

    const Vec3 pelvis_half{0.15f, 0.1f, 0.1f}, torso_half{0.17f, 0.2f, 0.1f}, head_half{0.1f, 0.1f, 0.1f};
    const Vec3 upper_arm_half{0.15f, 0.05f, 0.05f}, lower_arm_half{0.14f, 0.045f, 0.045f};
    const Vec3 thigh_half{0.07f, 0.2f, 0.07f}, shin_half{0.06f, 0.2f, 0.06f};
    const float spacing = 2.5f, h = 1.f + 0.94f;
    using K = Link::Kind;
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 5; ++c) {
        const Vec3 pelvis{spacing * (static_cast<float>(c) - 2.f), h, spacing * (static_cast<float>(r) - 2.f)};
        std::vector<Link> links;
        auto add = [&](Vec3 half, int parent, Vec3 parent_to_pivot, Vec3 pivot_to_com, K kind, Vec3 axis, float a,
                       float b, float cc) {
          links.push_back({box(half), box_mass(half), parent, parent_to_pivot, pivot_to_com, kind, axis, a, b, cc, true});
          return static_cast<int>(links.size()) - 1;
        };
        const int torso = add(torso_half, -1, {0.f, 0.11f, 0.f}, {0.f, 0.21f, 0.f}, K::Spherical, {}, 0.3f, 0.3f, 0.3f);
        add(head_half, torso, {0.f, 0.21f, 0.f}, {0.f, 0.11f, 0.f}, K::Spherical, {}, 0.5f, 3.14f, 0.5f);
        for (const float side : {-1.f, 1.f}) {
          const int upper = add(upper_arm_half, torso, {side * 0.18f, 0.13f, 0.f}, {side * 0.16f, 0.f, 0.f},
                                K::Spherical, {}, 3.14f, 1.f, 1.2f);
          add(lower_arm_half, upper, {side * 0.16f, 0.f, 0.f}, {side * 0.15f, 0.f, 0.f}, K::Revolute, {0.f, 1.f, 0.f},
              side < 0.f ? 0.f : -2.f, side < 0.f ? 2.f : 0.f, 0.f);
          const int thigh = add(thigh_half, -1, {side * 0.09f, -0.11f, 0.f}, {0.f, -0.21f, 0.f}, K::Spherical, {},
                                0.85f, 0.4f, 0.5f);
          add(shin_half, thigh, {0.f, -0.21f, 0.f}, {0.f, -0.21f, 0.f}, K::Revolute, {1.f, 0.f, 0.f}, 0.f, 2.f, 0.f);
        }
        add_multibody(box(pelvis_half), box_mass(pelvis_half), pelvis, links);
      }
  }

  explicit BulletMultibodyWorld(Scene scene) {
    world.setGravity(btVector3(0.f, -9.81f, 0.f));
    if (scene == Scene::Ragdolls)
      ragdolls();
    else
      chain(scene == Scene::Chain20 ? 20 : 50);
  }
  ~BulletMultibodyWorld() {
    for (auto& l : limits) world.removeMultiBodyConstraint(l.get());
    for (auto& c : colliders) world.removeCollisionObject(c.get());
    for (auto& m : multibodies) world.removeMultiBody(m.get());
    for (auto& s : statics) world.removeRigidBody(s.get());
  }
};

void build_ours(PhysicsWorld& w, Scene scene) {
  switch (scene) {
    case Scene::Chain20: scenes::multibody_chain(w, 20); break;
    case Scene::Chain50: scenes::multibody_chain(w, 50); break;
    case Scene::Ragdolls: scenes::multibody_ragdolls(w, 5, 5, 1.f); break;
  }
}

std::string case_name(const char* engine, Scene scene) { return std::string(engine) + " " + scene_name(scene); }

void BM_MultibodyStepPair(benchmark::State& state, Scene scene) {
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      state.PauseTiming();
      auto w = std::make_unique<PhysicsWorld>();
      build_ours(*w, scene);
      state.ResumeTiming();
      record(case_name("ours", scene), time_steps([&] { benchmark::DoNotOptimize(w->step().has_value()); }));
      state.PauseTiming();
      w.reset();
      auto b = std::make_unique<BulletMultibodyWorld>(scene);
      state.ResumeTiming();
      record(case_name("bullet", scene), time_steps([&] { benchmark::DoNotOptimize(b->world.stepSimulation(DT, 0)); }));
    }
  }
  state.counters["ours_ms_per_step"] = timings()[case_name("ours", scene)];
  state.counters["bullet_ms_per_step"] = timings()[case_name("bullet", scene)];
}

void BM_MultibodyRatios(benchmark::State& state) {
  for (auto _ : state) {
  }
  for (const Scene scene : {Scene::Chain20, Scene::Chain50, Scene::Ragdolls}) {
    const auto ours = timings().find(case_name("ours", scene));
    const auto bullet = timings().find(case_name("bullet", scene));
    if (ours == timings().end() || bullet == timings().end() || ours->second <= 0.0) continue;
    const double ratio = bullet->second / ours->second;
    state.counters[std::string(scene_name(scene)) + " ratio"] = ratio;
    std::printf("%s: ours %.3f ms/step, Bullet %.3f ms/step, Bullet/ours %.2f — %s\n", scene_name(scene), ours->second,
                bullet->second, ratio, ratio >= GOAL ? "goal (>= 1.0x) met" : "GOAL MISSED (< 1.0x)");
  }
}

BENCHMARK_CAPTURE(BM_MultibodyStepPair, chain20, Scene::Chain20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MultibodyStepPair, chain50, Scene::Chain50)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MultibodyStepPair, ragdolls, Scene::Ragdolls)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultibodyRatios)->Iterations(1)->Repetitions(1);

}  // namespace
}  // namespace kelvo::physics
