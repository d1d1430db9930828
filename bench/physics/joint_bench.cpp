// Our full step against Bullet's btDiscreteDynamicsWorld on the jointed
// scenes, single-threaded, in one run so the ratios hold on a loaded
// machine.
//
// Scenes (both engines, the same bodies, frames and limits):
// - the 50-link chain: capsules of 1 kg and 0.2 m on ball joints under a
//   fixed anchor, released horizontally (Bullet: btPoint2PointConstraint);
// - 25 ragdolls of 11 boxes dropped 1 m onto a fixed ground box (Bullet:
//   btGeneric6DofSpring2Constraint with the same frames, linear axes
//   locked, the same angular limits, free axes free).
// Bullet runs btSequentialImpulseConstraintSolver at its defaults with
// stepSimulation(1/60, 0); ours runs the world's default parameters.
// Deactivation is off in both, and joined bodies do not collide. Each case
// times 600 steps from the scene as built, in the stepping thread's CPU
// time; ours and Bullet alternate in rounds and the best round of each is
// kept.
//
// Both scenes' joints take the four-lane rows (the solver groups joint
// colours of four joints or more; the chain's colours hold 25 joints, the
// ragdolls' up to one joint per figure), but for the chain's joint to the
// fixed anchor, alone in its colour.
//
// The last benchmark prints both ratios (Bullet's time over ours; the
// goal is ≥ 1.5), says plainly when a goal is missed, and prints each
// engine's largest anchor gap at 1, 5 and 10 s.

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>

#include <algorithm>
#include <array>
#include <cmath>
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
constexpr double GOAL = 1.5;
constexpr int ROUNDS = 3;
// Steps after which the anchor gaps are read: 1, 5 and 10 s.
constexpr std::array<int, 3> GAP_STEPS{60, 300, 600};

enum class Scene { Chain, Ragdolls };

const char* scene_name(Scene s) { return s == Scene::Chain ? "50-link chain" : "25 ragdolls"; }

struct Figures {
  double ms = 0.0;
  std::array<float, 3> gaps{};
  bool have = false;
};

std::map<std::string, Figures>& figures() {
  static std::map<std::string, Figures> f;
  return f;
}

void record(const std::string& name, double ms, const std::array<float, 3>& gaps) {
  Figures& f = figures()[name];
  if (!f.have || ms < f.ms) f.ms = ms;
  f.gaps = gaps;
  f.have = true;
}

// Times STEPS steps; reads the gap after the listed steps (outside the
// clock).
template <class Step, class Gap>
double time_steps(Step&& step, Gap&& gap, std::array<float, 3>& gaps) {
  double spent = 0.0;
  std::size_t next = 0;
  for (int i = 1; i <= STEPS; ++i) {
    const double start = bench::thread_cpu_ms();
    step();
    spent += bench::thread_cpu_ms() - start;
    if (next < GAP_STEPS.size() && i == GAP_STEPS[next]) gaps[next++] = gap();
  }
  return spent / STEPS;
}

// --- Bullet

btVector3 bt(Vec3 v) { return {v.x, v.y, v.z}; }

struct BulletWorld {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btDefaultMotionState>> motions;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  std::vector<std::unique_ptr<btTypedConstraint>> constraints;
  // Per constraint: both bodies and both pivots in their frames.
  struct Anchor {
    btRigidBody* a;
    btRigidBody* b;
    btVector3 in_a;
    btVector3 in_b;
  };
  std::vector<Anchor> anchors;

  btRigidBody* add(std::unique_ptr<btCollisionShape> shape, btVector3 at, float mass) {
    shapes.push_back(std::move(shape));
    btVector3 inertia(0.f, 0.f, 0.f);
    if (mass > 0.f) shapes.back()->calculateLocalInertia(mass, inertia);
    motions.push_back(std::make_unique<btDefaultMotionState>(btTransform(btQuaternion::getIdentity(), at)));
    btRigidBody::btRigidBodyConstructionInfo info(mass, motions.back().get(), shapes.back().get(), inertia);
    info.m_friction = 0.5f;
    bodies.push_back(std::make_unique<btRigidBody>(info));
    bodies.back()->setActivationState(DISABLE_DEACTIVATION);
    world.addRigidBody(bodies.back().get());
    return bodies.back().get();
  }

  btRigidBody* add_box(Vec3 half, Vec3 at) {
    const float mass = 8.f * half.x * half.y * half.z * 1000.f;
    return add(std::make_unique<btBoxShape>(bt(half)), bt(at), mass);
  }

  void constrain(std::unique_ptr<btTypedConstraint> c, btRigidBody* a, btRigidBody* b, btVector3 at) {
    anchors.push_back({a, b, a->getWorldTransform().inverse() * at, b->getWorldTransform().inverse() * at});
    world.addConstraint(c.get(), true);
    constraints.push_back(std::move(c));
  }

  float largest_anchor_gap() const {
    float largest = 0.f;
    for (const Anchor& k : anchors) {
      const btVector3 pa = k.a->getWorldTransform() * k.in_a;
      const btVector3 pb = k.b->getWorldTransform() * k.in_b;
      largest = std::max(largest, static_cast<float>((pb - pa).length()));
    }
    return largest;
  }

  void chain() {
    const Vec3 anchor{0.f, 20.f, 0.f};
    const float length = 0.2f, radius = 0.25f * length;
    btRigidBody* previous = add(std::make_unique<btSphereShape>(0.01f), bt(anchor), 0.f);
    previous->setCollisionFlags(previous->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    for (int i = 0; i < 50; ++i) {
      const btVector3 centre = bt(anchor + Vec3{length * (static_cast<float>(i) + 0.5f), 0.f, 0.f});
      btRigidBody* link = add(std::make_unique<btCapsuleShapeX>(radius, length - 2.f * radius), centre, 1.f);
      const btVector3 at = bt(anchor + Vec3{length * static_cast<float>(i), 0.f, 0.f});
      const btVector3 in_a = previous->getWorldTransform().inverse() * at;
      const btVector3 in_b = link->getWorldTransform().inverse() * at;
      constrain(std::make_unique<btPoint2PointConstraint>(*previous, *link, in_a, in_b), previous, link, at);
      previous = link;
    }
  }

  // One axis of a 6-dof joint: locked (0, 0), free (lower > upper) or
  // limited.
  struct AngularAxis {
    float lower;
    float upper;
  };
  static constexpr AngularAxis LOCKED{0.f, 0.f};
  static constexpr AngularAxis FREE{1.f, -1.f};

  void joint6(btRigidBody* a, btRigidBody* b, Vec3 at_point, AngularAxis x, AngularAxis y, AngularAxis z) {
    const btVector3 at = bt(at_point);
    btTransform in_a = a->getWorldTransform().inverse() * btTransform(btQuaternion::getIdentity(), at);
    btTransform in_b = b->getWorldTransform().inverse() * btTransform(btQuaternion::getIdentity(), at);
    auto c = std::make_unique<btGeneric6DofSpring2Constraint>(*a, *b, in_a, in_b);
    c->setLinearLowerLimit(btVector3(0.f, 0.f, 0.f));
    c->setLinearUpperLimit(btVector3(0.f, 0.f, 0.f));
    c->setAngularLowerLimit(btVector3(x.lower, y.lower, z.lower));
    c->setAngularUpperLimit(btVector3(x.upper, y.upper, z.upper));
    constrain(std::move(c), a, b, at);
  }

  // The same figures as `scenes::ragdolls(w, 5, 5, 1)`.
  void ragdolls() {
    add(std::make_unique<btBoxShape>(btVector3(50.f, 0.5f, 50.f)), {0.f, -0.5f, 0.f}, 0.f);
    const float spacing = 2.5f, h = 1.f + 0.94f;
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 5; ++c) {
        const float x0 = spacing * (static_cast<float>(c) - 2.f);
        const float z0 = spacing * (static_cast<float>(r) - 2.f);
        auto at = [&](float x, float y) { return Vec3{x0 + x, h + y, z0}; };
        btRigidBody* pelvis = add_box({0.15f, 0.1f, 0.1f}, at(0.f, 0.f));
        btRigidBody* torso = add_box({0.17f, 0.2f, 0.1f}, at(0.f, 0.32f));
        btRigidBody* head = add_box({0.1f, 0.1f, 0.1f}, at(0.f, 0.64f));
        joint6(pelvis, torso, at(0.f, 0.11f), {-0.3f, 0.3f}, {-0.3f, 0.3f}, {-0.3f, 0.3f});
        joint6(torso, head, at(0.f, 0.53f), {-0.5f, 0.5f}, FREE, {-0.5f, 0.5f});
        for (const float side : {-1.f, 1.f}) {
          btRigidBody* upper_arm = add_box({0.15f, 0.05f, 0.05f}, at(side * 0.34f, 0.45f));
          btRigidBody* lower_arm = add_box({0.14f, 0.045f, 0.045f}, at(side * 0.65f, 0.45f));
          btRigidBody* thigh = add_box({0.07f, 0.2f, 0.07f}, at(side * 0.09f, -0.32f));
          btRigidBody* shin = add_box({0.06f, 0.2f, 0.06f}, at(side * 0.09f, -0.74f));
          joint6(torso, upper_arm, at(side * 0.18f, 0.45f), FREE, {-1.f, 1.f}, {-1.2f, 1.2f});
          joint6(upper_arm, lower_arm, at(side * 0.5f, 0.45f), LOCKED,
                 side < 0.f ? AngularAxis{0.f, 2.f} : AngularAxis{-2.f, 0.f}, LOCKED);
          joint6(pelvis, thigh, at(side * 0.09f, -0.11f), {-1.2f, 0.5f}, {-0.4f, 0.4f}, {-0.5f, 0.5f});
          joint6(thigh, shin, at(side * 0.09f, -0.53f), {0.f, 2.f}, LOCKED, LOCKED);
        }
      }
  }

  explicit BulletWorld(Scene scene) {
    world.setGravity(btVector3(0.f, -9.81f, 0.f));
    if (scene == Scene::Chain)
      chain();
    else
      ragdolls();
  }
  ~BulletWorld() {
    for (auto& c : constraints) world.removeConstraint(c.get());
    for (auto& b : bodies) world.removeRigidBody(b.get());
  }
};

void build_ours(PhysicsWorld& w, Scene scene) {
  if (scene == Scene::Chain)
    scenes::chain(w);
  else
    scenes::ragdolls(w, 5, 5, 1.f);
}

std::string case_name(const char* engine, Scene scene) { return std::string(engine) + " " + scene_name(scene); }

void BM_JointStepPair(benchmark::State& state, Scene scene) {
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      std::array<float, 3> gaps{};
      state.PauseTiming();
      auto w = std::make_unique<PhysicsWorld>();
      build_ours(*w, scene);
      state.ResumeTiming();
      const double ours = time_steps([&] { benchmark::DoNotOptimize(w->step().has_value()); },
                                     [&] { return scenes::largest_anchor_gap(*w); }, gaps);
      record(case_name("ours", scene), ours, gaps);
      state.PauseTiming();
      w.reset();
      auto b = std::make_unique<BulletWorld>(scene);
      state.ResumeTiming();
      const double bullet = time_steps([&] { benchmark::DoNotOptimize(b->world.stepSimulation(DT, 0)); },
                                       [&] { return b->largest_anchor_gap(); }, gaps);
      record(case_name("bullet", scene), bullet, gaps);
    }
  }
  state.counters["ours_ms_per_step"] = figures()[case_name("ours", scene)].ms;
  state.counters["bullet_ms_per_step"] = figures()[case_name("bullet", scene)].ms;
}

void BM_JointRatios(benchmark::State& state) {
  for (auto _ : state) {
  }
  for (const Scene scene : {Scene::Chain, Scene::Ragdolls}) {
    const Figures& ours = figures()[case_name("ours", scene)];
    const Figures& bullet = figures()[case_name("bullet", scene)];
    if (!ours.have || !bullet.have || ours.ms <= 0.0) continue;
    const double ratio = bullet.ms / ours.ms;
    state.counters[std::string(scene_name(scene)) + " ratio"] = ratio;
    std::printf("%s: ours %.3f ms/step, Bullet %.3f ms/step, Bullet/ours %.2f — %s\n", scene_name(scene), ours.ms,
                bullet.ms, ratio, ratio >= GOAL ? "goal (>= 1.5x) met" : "GOAL MISSED (< 1.5x)");
    std::printf("%s: largest anchor gap at 1, 5, 10 s: ours %.2f, %.2f, %.2f mm; Bullet %.2f, %.2f, %.2f mm\n",
                scene_name(scene), ours.gaps[0] * 1e3, ours.gaps[1] * 1e3, ours.gaps[2] * 1e3, bullet.gaps[0] * 1e3,
                bullet.gaps[1] * 1e3, bullet.gaps[2] * 1e3);
  }
}

BENCHMARK_CAPTURE(BM_JointStepPair, chain, Scene::Chain)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JointStepPair, ragdolls, Scene::Ragdolls)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JointRatios)->Iterations(1)->Repetitions(1);

}  // namespace
}  // namespace kelvo::physics
