// Our collision pass (user changes, broad phase, pair events, contacts,
// sensors) against Bullet's performDiscreteCollisionDetection on the same
// poses, single-threaded, in one run so the ratios hold on a loaded
// machine. Scenes: the 465-box pyramid as built (all awake) and a
// 10 × 10 × 10 block of touching unit boxes moved each step by a fixed
// pattern of up to 8 cm. The counters report heap allocations per pass
// after warm-up, and the box–box manifold cost per pair.

#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "kelvo/geometry/query/query_dispatcher.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/geometry/user_changes.hpp"
#include "kelvo/physics/pipeline/physics_pipeline.hpp"

// Counts the process's heap allocations (this file is the one that
// includes it).
#include "fw/testing/counting_allocator.hpp"

namespace kelvo::physics {
namespace {

using geometry::Isometry;
using geometry::Quat;
using geometry::Vec3;

struct Placed {
  Isometry pose;
  Vec3 half;
  bool fixed = false;
};

// 30 rows of unit boxes, 30 at the bottom and one fewer per row, on a
// fixed ground: 465 boxes, every one resting on its row below.
std::vector<Placed> pyramid_scene() {
  std::vector<Placed> out;
  out.push_back({Isometry::from_translation({0.f, -0.5f, 0.f}), {40.f, 0.5f, 40.f}, true});
  for (int row = 0; row < 30; ++row)
    for (int i = 0; i < 30 - row; ++i)
      out.push_back({Isometry::from_translation({static_cast<float>(i) + 0.5f * static_cast<float>(row) - 15.f,
                                                 0.5f + static_cast<float>(row), 0.f}),
                     {0.5f, 0.5f, 0.5f}, false});
  return out;
}

std::vector<Placed> block_scene() {
  std::vector<Placed> out;
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 10; ++y)
      for (int z = 0; z < 10; ++z)
        out.push_back({Isometry::from_translation({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}),
                       {0.5f, 0.5f, 0.5f}, false});
  return out;
}

// The fixed motion pattern: each box wanders by at most 8 cm (and a small
// turn) around its home pose, different per box and per step.
Isometry block_pose(const Placed& home, std::size_t box, std::size_t step) {
  const float t = static_cast<float>(step) * 0.37f + static_cast<float>(box) * 1.31f;
  const Vec3 offset{0.046f * std::sin(t), 0.046f * std::sin(1.7f * t + 1.f), 0.046f * std::cos(1.3f * t)};
  const Quat turn = Quat::from_scaled_axis({0.02f * std::sin(0.9f * t), 0.02f * std::cos(1.1f * t), 0.f});
  return Isometry{turn, home.pose.translation + offset};
}

struct OurWorld {
  RigidBodySet bodies;
  ColliderSet colliders;
  IslandManager islands;
  ImpulseJointSet joints;
  MultibodyJointSet multibodies;
  BroadPhaseBvh broad_phase;
  NarrowPhase narrow_phase;
  PhysicsPipeline pipeline;
  IntegrationParameters params;
  PhysicsHooks hooks;
  EventHandler events;
  std::vector<RigidBodyHandle> handles;

  explicit OurWorld(const std::vector<Placed>& scene, bool recycling) {
    params.contact_recycling = recycling;
    for (const Placed& p : scene) {
      RigidBodyBuilder b = RigidBodyBuilder::of_kind(p.fixed ? RigidBodyKind::Fixed : RigidBodyKind::Dynamic);
      b.pose = p.pose;
      b.can_sleep = false;
      const RigidBodyHandle h = bodies.insert(b.build().value());
      (void)colliders.insert_attached(ColliderBuilder::with_shape(geometry::make_cuboid(p.half)).build().value(), h,
                                      bodies);
      handles.push_back(h);
    }
  }
  void set_pose(std::size_t i, const Isometry& pose) { bodies.get_mut(handles[i])->set_position(pose, true); }
  void pass() {
    std::vector<RigidBodyHandle> mb = bodies.modified_mut().take();
    std::vector<ColliderHandle> mc = colliders.modified_mut().take();
    apply_collider_user_changes(bodies, colliders, mc);
    apply_rigid_body_user_changes(&islands, bodies, colliders, &joints, &multibodies, mb, mc);
    pipeline.detect_collisions(params, &islands, broad_phase, narrow_phase, bodies, colliders, &joints, &multibodies, mc,
                               {}, hooks, events, true, nullptr);
    for (const ColliderHandle h : mc) colliders.get_mut_internal(h)->changes = 0;
    for (const RigidBodyHandle h : mb) bodies.get_mut_internal(h)->changes = 0;
    colliders.modified_mut().give_back(std::move(mc));
    bodies.modified_mut().give_back(std::move(mb));
    // Every contact the pass lost queued its body pair for the island
    // split, which the step runs right after this pass and which empties
    // the queue, keeping its storage. This loop runs no split: without
    // the same emptying the queue grew by the pass's lost contacts for
    // ever and reallocated every few hundred block passes.
    std::vector<std::pair<RigidBodyHandle, RigidBodyHandle>>& queue = islands.persistent().split_queue;
    split_queue_peak = std::max(split_queue_peak, queue.size());
    queue.clear();
  }
  std::size_t split_queue_peak = 0;
  std::size_t pairs() const { return narrow_phase.contact_pair_count(); }
  std::size_t pair_events() const { return pipeline.broad_phase_events.size(); }
  std::size_t contacts() const {
    std::size_t n = 0;
    for (const auto& e : narrow_phase.contact_graph().edges())
      for (const PairManifold& m : e.weight.manifolds()) n += m.solver_contacts.size();
    return n;
  }
  // The bits of every manifold in use (points, normals, solver contacts),
  // folded to 32 bits so the counter holds them exactly: a speed-up that
  // must leave the contacts as they were shows the same number.
  double digest() const {
    std::uint32_t h = 2166136261u;
    auto mix = [&h](const void* p, std::size_t n) {
      const auto* b = static_cast<const unsigned char*>(p);
      for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
    };
    auto mix_vec = [&mix](const Vec3& v) {
      const float f[3] = {v.x, v.y, v.z};
      mix(f, sizeof f);
    };
    for (const auto& e : narrow_phase.contact_graph().edges())
      for (const PairManifold& m : e.weight.manifolds()) {
        mix_vec(m.local_n1);
        mix_vec(m.local_n2);
        mix_vec(m.normal);
        for (std::size_t pi = 0; pi < m.points.size(); ++pi) {
          const ManifoldPoint& p = m.points[pi];
          const geometry::DataBlock data = m.points.block(pi);
          mix(data.data(), sizeof(float) * data.size());
          mix_vec(p.local_p1);
          mix_vec(p.local_p2);
          mix(&p.dist, sizeof p.dist);
          mix(&p.fid1, sizeof p.fid1);
          mix(&p.fid2, sizeof p.fid2);
        }
        for (const ManifoldSolverContact& c : m.solver_contacts) {
          mix_vec(c.point1);
          mix_vec(c.point2);
          mix(&c.dist, sizeof c.dist);
          mix(&c.contact_id, sizeof c.contact_id);
        }
      }
    return static_cast<double>(h);
  }
};

btTransform to_bullet(const Isometry& p) {
  return btTransform(btQuaternion(p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w),
                     btVector3(p.translation.x, p.translation.y, p.translation.z));
}

struct BulletWorld {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btCollisionWorld world{&dispatcher, &broadphase, &config};
  std::vector<std::unique_ptr<btBoxShape>> shapes;
  std::vector<std::unique_ptr<btCollisionObject>> objects;

  explicit BulletWorld(const std::vector<Placed>& scene) {
    for (const Placed& p : scene) {
      shapes.push_back(std::make_unique<btBoxShape>(btVector3(p.half.x, p.half.y, p.half.z)));
      auto o = std::make_unique<btCollisionObject>();
      o->setCollisionShape(shapes.back().get());
      o->setWorldTransform(to_bullet(p.pose));
      if (p.fixed) o->setCollisionFlags(o->getCollisionFlags() | btCollisionObject::CF_STATIC_OBJECT);
      o->setActivationState(DISABLE_DEACTIVATION);
      world.addCollisionObject(o.get());
      objects.push_back(std::move(o));
    }
  }
  ~BulletWorld() {
    for (auto& o : objects) world.removeCollisionObject(o.get());
  }
  void set_pose(std::size_t i, const Isometry& pose) { objects[i]->setWorldTransform(to_bullet(pose)); }
  void pass() { world.performDiscreteCollisionDetection(); }
  std::size_t pairs() { return static_cast<std::size_t>(broadphase.getOverlappingPairCache()->getNumOverlappingPairs()); }
  std::size_t contacts() {
    std::size_t n = 0;
    for (int i = 0; i < dispatcher.getNumManifolds(); ++i)
      n += static_cast<std::size_t>(dispatcher.getManifoldByIndexInternal(i)->getNumContacts());
    return n;
  }
};

constexpr int WARM_UP = 20;
// The block's pattern brings pairs into first contact for a while; each
// manifold's lists grow once, at its first touch.
constexpr int BLOCK_WARM_UP = 400;

template <class World>
void run_pyramid(benchmark::State& state, World& w) {
  for (int i = 0; i < WARM_UP; ++i) w.pass();
  const std::uint64_t before = fw::testing::allocation_count.load();
  std::uint64_t passes = 0;
  for (auto _ : state) {
    w.pass();
    ++passes;
  }
  state.counters["allocs_per_pass"] = static_cast<double>(fw::testing::allocation_count.load() - before) / static_cast<double>(passes);
  state.counters["contacts"] = static_cast<double>(w.contacts());
  state.counters["pairs"] = static_cast<double>(w.pairs());
  if constexpr (requires { w.digest(); }) state.counters["digest"] = w.digest();
}

// The block's boxes placed for the next step of the motion pattern.
struct BlockMotion {
  const std::vector<Placed>& scene;
  std::size_t step = 0;
  template <class World>
  void move_all(World& w) {
    for (std::size_t i = 0; i < scene.size(); ++i) w.set_pose(i, block_pose(scene[i], i, step));
    ++step;
  }
};

template <class World>
void run_block(benchmark::State& state, World& w, const std::vector<Placed>& scene) {
  BlockMotion motion{scene};
  auto move_all = [&] { motion.move_all(w); };
  for (int i = 0; i < BLOCK_WARM_UP; ++i) {
    move_all();
    w.pass();
  }
  // Counted around the pass alone: pausing the timer allocates itself.
  std::uint64_t allocations = 0;
  std::uint64_t passes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    move_all();
    state.ResumeTiming();
    const std::uint64_t before = fw::testing::allocation_count.load();
    w.pass();
    allocations += fw::testing::allocation_count.load() - before;
    ++passes;
  }
  state.counters["allocs_per_pass"] = static_cast<double>(allocations) / static_cast<double>(passes);
  state.counters["contacts"] = static_cast<double>(w.contacts());
  state.counters["pairs"] = static_cast<double>(w.pairs());
  if constexpr (requires { w.pair_events(); }) state.counters["pair_events"] = static_cast<double>(w.pair_events());
  // The most island links a single pass lost: what the island split's
  // queue holds at most, so its storage stops growing once it has seen it.
  if constexpr (requires { w.split_queue_peak; })
    state.counters["split_queue_peak"] = static_cast<double>(w.split_queue_peak);
  if constexpr (requires { w.digest(); }) state.counters["digest"] = w.digest();
}

void BM_PyramidOurs(benchmark::State& state) {
  OurWorld w(pyramid_scene(), state.range(0) != 0);
  run_pyramid(state, w);
}
void BM_PyramidBullet(benchmark::State& state) {
  BulletWorld w(pyramid_scene());
  run_pyramid(state, w);
}
void BM_BlockOurs(benchmark::State& state) {
  const std::vector<Placed> scene = block_scene();
  OurWorld w(scene, state.range(0) != 0);
  run_block(state, w, scene);
}
void BM_BlockBullet(benchmark::State& state) {
  const std::vector<Placed> scene = block_scene();
  BulletWorld w(scene);
  run_block(state, w, scene);
}

// Both engines on the block in one loop, in alternating bursts of a few
// passes, so a load swing on the shared machine (they last seconds) falls
// on both alike and the ratio holds where the separate runs' times drift
// by a fifth. A burst's first pass, which finds the other engine's data
// in the cache, is not timed. Arg: passes a burst (a short burst keeps the
// two runs closest in time; a long one leaves each engine's data longer
// in the shared cache). Counters: median time of a pass per engine (µs)
// and Bullet's median over ours.
template <class World>
struct TimedBlock {
  World& world;
  BlockMotion motion;
  std::vector<double> times{};
  void move_all() { motion.move_all(world); }
  void burst(int passes) {
    for (int k = 0; k < passes; ++k) {
      move_all();
      const auto start = std::chrono::steady_clock::now();
      world.pass();
      const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
      if (k != 0) times.push_back(spent.count());
    }
  }
};

double median_of(std::vector<double> v) {
  if (v.empty()) return 0.;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

void BM_BlockPaired(benchmark::State& state) {
  const int burst = static_cast<int>(state.range(0));
  const std::vector<Placed> scene = block_scene();
  OurWorld ours_world(scene, true);
  BulletWorld bullet_world(scene);
  TimedBlock<OurWorld> ours{ours_world, {scene}};
  TimedBlock<BulletWorld> bullet{bullet_world, {scene}};
  for (int i = 0; i < BLOCK_WARM_UP; ++i) {
    ours.move_all();
    ours_world.pass();
    bullet.move_all();
    bullet_world.pass();
  }
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      ours.burst(burst);
      bullet.burst(burst);
    } else {
      bullet.burst(burst);
      ours.burst(burst);
    }
    ours_first = !ours_first;
  }
  const double ours_us = median_of(ours.times);
  const double bullet_us = median_of(bullet.times);
  state.counters["ours_us"] = ours_us;
  state.counters["bullet_us"] = bullet_us;
  state.counters["ratio"] = ours_us > 0. ? bullet_us / ours_us : 0.;
}

// Arg: 1 = contact recycling on (the default), 0 = every pair recomputed.
BENCHMARK(BM_PyramidOurs)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PyramidBullet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockOurs)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockBullet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockPaired)->Arg(6)->Arg(40)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// The block's digest depends on how many passes ran, and a timed run picks
// its own count; this one runs a fixed count so two builds compare bit for bit.
BENCHMARK(BM_BlockOurs)->Name("BM_BlockDigest")->Arg(1)->Arg(0)->Iterations(200)->Unit(benchmark::kMicrosecond);

// One box resting on another and moving slightly each update: the cost of
// one box–box manifold update, ours against Bullet's box–box algorithm.
void BM_BoxBoxManifoldOurs(benchmark::State& state) {
  const geometry::SharedShape box = geometry::make_cuboid({0.5f, 0.5f, 0.5f});
  std::vector<PairManifold> ms;
  std::unique_ptr<geometry::ContactManifoldsWorkspace> ws;
  const geometry::QueryDispatcher d;
  std::size_t i = 0;
  for (auto _ : state) {
    const float t = static_cast<float>(i++ % 64) * 0.1f;
    const Isometry pos12{Quat::from_scaled_axis({0.f, 0.01f * std::sin(t), 0.f}), {0.01f * std::sin(t), 0.99f, 0.f}};
    d.contact_manifolds(pos12, box.get(), box.get(), 0.02f, ms, ws);
    benchmark::DoNotOptimize(ms.data());
  }
}
BENCHMARK(BM_BoxBoxManifoldOurs);

void BM_BoxBoxManifoldBullet(benchmark::State& state) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btBoxShape shape(btVector3(0.5f, 0.5f, 0.5f));
  btCollisionObject a;
  btCollisionObject b;
  a.setCollisionShape(&shape);
  b.setCollisionShape(&shape);
  btCollisionObjectWrapper wa(nullptr, &shape, &a, a.getWorldTransform(), -1, -1);
  btCollisionObjectWrapper wb(nullptr, &shape, &b, b.getWorldTransform(), -1, -1);
  btCollisionAlgorithm* algo = dispatcher.findAlgorithm(&wa, &wb, nullptr, BT_CONTACT_POINT_ALGORITHMS);
  btManifoldResult result(&wa, &wb);
  btDispatcherInfo info;
  std::size_t i = 0;
  for (auto _ : state) {
    const float t = static_cast<float>(i++ % 64) * 0.1f;
    b.setWorldTransform(to_bullet(Isometry{Quat::from_scaled_axis({0.f, 0.01f * std::sin(t), 0.f}),
                                           {0.01f * std::sin(t), 0.99f, 0.f}}));
    algo->processCollision(&wa, &wb, info, &result);
    benchmark::DoNotOptimize(&result);
  }
  algo->~btCollisionAlgorithm();
  dispatcher.freeCollisionAlgorithm(algo);
}
BENCHMARK(BM_BoxBoxManifoldBullet);

}  // namespace
}  // namespace kelvo::physics
