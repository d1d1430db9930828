// Our full step against Bullet's btDiscreteDynamicsWorld on the same boxes,
// single-threaded, in one run so the ratios hold on a loaded machine.
//
// Bullet: btDbvtBroadphase, btSequentialImpulseConstraintSolver at its
// defaults, stepSimulation(1/60, 0). Scenes: the 465-box pyramid (rows of
// 30 down to 1, unit cubes of 1 kg, friction 0.5, restitution 0, 5 cm gaps
// in a row, on a fixed ground box) and a pile of 1,000 unit cubes dropped
// from a 10 × 10 × 10 lattice of 1.1 m pitch into a walled 12 m square.
// Each case times 600 steps from the scene as built; the figure is the
// mean per step. Ours and Bullet alternate in rounds, so a change of load
// on a busy machine hits both; the best round of each is compared.
// Sleeping is off in both engines (deactivation disabled) for the main
// pair, and on in both for the second pair.
//
// A third pair times a 10-box stack asleep against the same stack awake.
//
// The scaling scene: 1,000, 5,000 and 20,000 unit boxes resting in stacks
// of five on a square grid of 1.5 m pitch (sleeping off in both engines),
// timed over 120 steps after 60 untimed ones. The figure is the cost per
// box, with the Bullet ratio at each size; the goal is a flat cost (at
// 20,000 boxes at most 1.1 × the cost per box at 1,000).
//
// The pyramid is also timed with the Coulomb friction model (ours only),
// against the same pyramid with the default model.
//
// --benchmark_repetitions=N runs N × 3 rounds; the best of all is kept.
//
// The last benchmark prints the ratios (Bullet's time over ours; the goal
// is ≥ 1.5) and says plainly when a goal is missed.

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <chrono>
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
constexpr int SCALING_SIZES[] = {1000, 5000, 20000};
constexpr double SCALING_GOAL = 1.1;

enum class Scene { Pyramid, Pile };

// Best milliseconds per step by case name (--benchmark_repetitions
// rounds keep the best).
using bench::record;
using bench::timings;

template <class Step>
double time_steps(Step&& step, int steps = STEPS) {
  return bench::time_steps(step, steps);
}

void build_ours(PhysicsWorld& w, Scene scene, bool sleeping) {
  scenes::BoxMaterial m;
  m.can_sleep = sleeping;
  if (scene == Scene::Pyramid)
    scenes::pyramid(w, 30, 0.05f, m);
  else
    scenes::pile(w, 10, 1.1f, 12.f, m);
}

// The scaling scene: `boxes` unit cubes in stacks of STACK_HEIGHT on a
// square grid of SCALING_PITCH, centred on the origin.
constexpr int STACK_HEIGHT = 5;
constexpr float SCALING_PITCH = 1.5f;
constexpr int SCALING_WARMUP = 60;
constexpr int SCALING_STEPS = 120;

struct StackGrid {
  int stacks = 0;
  int side = 0;
  float half_ground = 0.f;
  explicit StackGrid(int boxes) : stacks(boxes / STACK_HEIGHT) {
    while (side * side < stacks) ++side;
    half_ground = 0.5f * SCALING_PITCH * static_cast<float>(side) + 2.f;
  }
  // Centre of box `level` of stack `k`.
  Vec3 centre(int k, int level) const {
    const float x0 = -0.5f * SCALING_PITCH * static_cast<float>(side - 1);
    return {x0 + SCALING_PITCH * static_cast<float>(k % side), 0.5f + static_cast<float>(level),
            x0 + SCALING_PITCH * static_cast<float>(k / side)};
  }
};

void build_stack_grid(PhysicsWorld& w, int boxes) {
  const StackGrid g(boxes);
  scenes::add_ground(w, g.half_ground);
  for (int k = 0; k < g.stacks; ++k)
    for (int level = 0; level < STACK_HEIGHT; ++level) scenes::add_box(w, g.centre(k, level), 1.f);
}

// The same placement as the shared scenes, in Bullet.
struct BulletWorld {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btDefaultMotionState>> motions;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  bool sleeping = false;

  void add(btVector3 half, btVector3 at, float mass) {
    shapes.push_back(std::make_unique<btBoxShape>(half));
    btVector3 inertia(0.f, 0.f, 0.f);
    if (mass > 0.f) shapes.back()->calculateLocalInertia(mass, inertia);
    motions.push_back(std::make_unique<btDefaultMotionState>(btTransform(btQuaternion::getIdentity(), at)));
    btRigidBody::btRigidBodyConstructionInfo info(mass, motions.back().get(), shapes.back().get(), inertia);
    info.m_friction = 0.5f;
    info.m_restitution = 0.f;
    bodies.push_back(std::make_unique<btRigidBody>(info));
    if (!sleeping) bodies.back()->setActivationState(DISABLE_DEACTIVATION);
    world.addRigidBody(bodies.back().get());
  }

  // The scaling scene of `boxes` cubes, sleeping off.
  explicit BulletWorld(int boxes) {
    world.setGravity(btVector3(0.f, -9.81f, 0.f));
    const StackGrid g(boxes);
    add({g.half_ground, 0.5f, g.half_ground}, {0.f, -0.5f, 0.f}, 0.f);
    for (int k = 0; k < g.stacks; ++k)
      for (int level = 0; level < STACK_HEIGHT; ++level) {
        const Vec3 c = g.centre(k, level);
        add({0.5f, 0.5f, 0.5f}, {c.x, c.y, c.z}, 1.f);
      }
  }

  BulletWorld(Scene scene, bool sleep) : sleeping(sleep) {
    world.setGravity(btVector3(0.f, -9.81f, 0.f));
    if (scene == Scene::Pyramid) {
      add({50.f, 0.5f, 50.f}, {0.f, -0.5f, 0.f}, 0.f);
      const float pitch = 1.05f;
      for (int row = 0; row < 30; ++row) {
        const int n = 30 - row;
        const float x0 = -0.5f * pitch * static_cast<float>(n - 1);
        for (int i = 0; i < n; ++i)
          add({0.5f, 0.5f, 0.5f}, {x0 + pitch * static_cast<float>(i), 0.5f + static_cast<float>(row), 0.f}, 1.f);
      }
      return;
    }
    const float inner = 12.f, half = 6.f, pitch = 1.1f;
    const float wall_h = 0.5f * pitch * 10.f + 2.f;
    add({inner, 0.5f, inner}, {0.f, -0.5f, 0.f}, 0.f);
    add({0.5f, wall_h, half + 1.f}, {half + 0.5f, wall_h, 0.f}, 0.f);
    add({0.5f, wall_h, half + 1.f}, {-half - 0.5f, wall_h, 0.f}, 0.f);
    add({half + 1.f, wall_h, 0.5f}, {0.f, wall_h, half + 0.5f}, 0.f);
    add({half + 1.f, wall_h, 0.5f}, {0.f, wall_h, -half - 0.5f}, 0.f);
    const float x0 = -0.5f * pitch * 9.f;
    for (int y = 0; y < 10; ++y)
      for (int z = 0; z < 10; ++z)
        for (int x = 0; x < 10; ++x)
          add({0.5f, 0.5f, 0.5f},
              {x0 + pitch * static_cast<float>(x), 1.f + pitch * static_cast<float>(y), x0 + pitch * static_cast<float>(z)},
              1.f);
  }
  ~BulletWorld() {
    for (auto& b : bodies) world.removeRigidBody(b.get());
  }
};

std::string case_name(const char* engine, Scene scene, bool sleeping) {
  return std::string(engine) + (scene == Scene::Pyramid ? " pyramid" : " pile") + (sleeping ? " sleeping" : "");
}

// Our step and Bullet's on the same scene, in alternating rounds so that
// both see the same load on a busy machine; the best round of each is
// kept (see `record`).
constexpr int ROUNDS = 3;

void BM_StepPair(benchmark::State& state, Scene scene, bool sleeping) {
  double ours = 0.0, bullet = 0.0;
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      state.PauseTiming();
      auto w = std::make_unique<PhysicsWorld>();
      build_ours(*w, scene, sleeping);
      state.ResumeTiming();
      ours = time_steps([&] { benchmark::DoNotOptimize(w->step().has_value()); });
      state.counters["sleeping_bodies"] = static_cast<double>(w->sleeping_body_count());
      record(case_name("ours", scene, sleeping), ours);
      state.PauseTiming();
      w.reset();
      auto b = std::make_unique<BulletWorld>(scene, sleeping);
      state.ResumeTiming();
      bullet = time_steps([&] { benchmark::DoNotOptimize(b->world.stepSimulation(DT, 0)); });
      record(case_name("bullet", scene, sleeping), bullet);
    }
  }
  state.counters["ours_ms_per_step"] = timings()[case_name("ours", scene, sleeping)];
  state.counters["bullet_ms_per_step"] = timings()[case_name("bullet", scene, sleeping)];
}

std::string scaling_name(const char* engine, int boxes) {
  return std::string(engine) + " scaling " + std::to_string(boxes);
}

// Ours and Bullet on the scaling scene of `boxes` resting cubes, in
// alternating rounds; milliseconds per step.
void BM_ScalingPair(benchmark::State& state) {
  const int boxes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      state.PauseTiming();
      auto w = std::make_unique<PhysicsWorld>();
      build_stack_grid(*w, boxes);
      for (int i = 0; i < SCALING_WARMUP; ++i)
        if (!w->step()) state.SkipWithError("the scaling scene's warm-up step failed");
      state.ResumeTiming();
      record(scaling_name("ours", boxes),
             time_steps([&] { benchmark::DoNotOptimize(w->step().has_value()); }, SCALING_STEPS));
      state.PauseTiming();
      w.reset();
      auto b = std::make_unique<BulletWorld>(boxes);
      for (int i = 0; i < SCALING_WARMUP; ++i) b->world.stepSimulation(DT, 0);
      state.ResumeTiming();
      record(scaling_name("bullet", boxes),
             time_steps([&] { benchmark::DoNotOptimize(b->world.stepSimulation(DT, 0)); }, SCALING_STEPS));
    }
  }
  state.counters["ours_us_per_box"] = 1000.0 * timings()[scaling_name("ours", boxes)] / boxes;
  state.counters["bullet_us_per_box"] = 1000.0 * timings()[scaling_name("bullet", boxes)] / boxes;
}

// The pyramid with the Coulomb friction model (ours only).
void BM_PyramidCoulomb(benchmark::State& state) {
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      state.PauseTiming();
      auto w = std::make_unique<PhysicsWorld>();
      w->params.friction_model = FrictionModel::Coulomb;
      build_ours(*w, Scene::Pyramid, false);
      state.ResumeTiming();
      record("ours pyramid coulomb", time_steps([&] { benchmark::DoNotOptimize(w->step().has_value()); }));
    }
  }
  state.counters["ms_per_step"] = timings()["ours pyramid coulomb"];
}

// A 10-box stack with sleeping on: once asleep (by 2 s) a step must cost
// under a tenth of a step of the same stack kept awake.
void BM_StackStep(benchmark::State& state, bool asleep) {
  double ms = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto w = std::make_unique<PhysicsWorld>();
    scenes::BoxMaterial m;
    m.can_sleep = asleep;
    scenes::stack(*w, 10, m);
    for (int i = 0; i < 120; ++i)
      if (!w->step()) state.SkipWithError("the stack's warm-up step failed");
    state.ResumeTiming();
    ms = time_steps([&] { benchmark::DoNotOptimize(w->step().has_value()); });
    state.counters["sleeping_bodies"] = static_cast<double>(w->sleeping_body_count());
  }
  state.counters["ms_per_step"] = ms;
  record(asleep ? "stack asleep" : "stack awake", ms);
}

void BM_StepRatios(benchmark::State& state) {
  for (auto _ : state) {
  }
  for (const bool sleeping : {false, true})
    for (const Scene scene : {Scene::Pyramid, Scene::Pile}) {
      const auto ours = timings().find(case_name("ours", scene, sleeping));
      const auto bullet = timings().find(case_name("bullet", scene, sleeping));
      if (ours == timings().end() || bullet == timings().end() || ours->second <= 0.0) continue;
      const double ratio = bullet->second / ours->second;
      const std::string name = case_name("", scene, sleeping).substr(1);
      state.counters[name + " ratio"] = ratio;
      std::printf("%s: ours %.3f ms/step, Bullet %.3f ms/step, Bullet/ours %.2f — %s\n", name.c_str(), ours->second,
                  bullet->second, ratio,
                  sleeping ? "reported only" : (ratio >= GOAL ? "goal (>= 1.5x) met" : "GOAL MISSED (< 1.5x)"));
    }
  const auto coulomb = timings().find("ours pyramid coulomb");
  const auto simplified = timings().find(case_name("ours", Scene::Pyramid, false));
  if (coulomb != timings().end() && simplified != timings().end() && simplified->second > 0.0)
    std::printf("pyramid with Coulomb friction: %.3f ms/step, %.2f x the default model's\n", coulomb->second,
                coulomb->second / simplified->second);
  const auto per_box = [](const char* engine, int boxes) {
    const auto it = timings().find(scaling_name(engine, boxes));
    return it == timings().end() ? 0.0 : 1000.0 * it->second / boxes;
  };
  const double ours_1k = per_box("ours", 1000);
  for (const int boxes : SCALING_SIZES) {
    const double ours = per_box("ours", boxes);
    const double bullet = per_box("bullet", boxes);
    if (ours <= 0.0 || bullet <= 0.0 || ours_1k <= 0.0) continue;
    const double growth = ours / ours_1k;
    state.counters["scaling " + std::to_string(boxes) + " growth"] = growth;
    std::printf("scaling %d boxes: ours %.3f us/box, Bullet %.3f us/box, Bullet/ours %.2f, ours per box %.3f x at 1,000%s\n",
                boxes, ours, bullet, bullet / ours, growth,
                boxes != 20000 ? "" : (growth <= SCALING_GOAL ? " — goal (<= 1.1x) met" : " — GOAL MISSED (> 1.1x)"));
  }
  const auto asleep = timings().find("stack asleep");
  const auto awake = timings().find("stack awake");
  if (asleep != timings().end() && awake != timings().end() && awake->second > 0.0) {
    const double share = asleep->second / awake->second;
    state.counters["stack asleep share"] = share;
    std::printf("10-box stack: asleep %.4f ms/step, awake %.4f ms/step, share %.3f — %s\n", asleep->second,
                awake->second, share, share < 0.1 ? "goal (< 0.1) met" : "GOAL MISSED (>= 0.1)");
  }
}

BENCHMARK_CAPTURE(BM_StepPair, pyramid, Scene::Pyramid, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StepPair, pile, Scene::Pile, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StepPair, pyramid_sleeping, Scene::Pyramid, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StepPair, pile_sleeping, Scene::Pile, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalingPair)->Arg(1000)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PyramidCoulomb)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StackStep, awake, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StackStep, asleep, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepRatios)->Iterations(1)->Repetitions(1);

}  // namespace
}  // namespace kelvo::physics
