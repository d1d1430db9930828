// The cloth motion system at ultra for six simulated walking characters and
// twenty idle dressed ones, against a plain flat-array loop in the same run
// that does the six cloths' sub-steps (integration, distance constraints,
// the contact pairs that keep close particles apart, offset limits) and the
// write-back's weighted sums. The goal is a ratio of at most 1.5. The loop
// leaves out what is not plain arithmetic on flat arrays: the wind gusts, the
// leg capsules' push and the write-back's normals.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "../motion/tests/cloth_fixture.hpp"
#include "../motion/tests/cloth_walk_rig.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/scene/camera.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/digitaltwin/apparel/cloth_motion_system.hpp"

namespace {

namespace ap = kelvo::apparel;
using ap::testing::PartShape;

// Both benchmarks build this many moving characters with two cloths each. Changing it alters both
// sides alike, while IDLE adds work to the system's side alone.
constexpr int SIMULATED = 6;
constexpr int IDLE = 20;
constexpr float FRAME = 1.0f / 60.0f;

// A coat tube and a trousers-like tube, following the rig, at ultra.
ap::GarmentCloth tube_cloth(float radius, float bottom, float top, fw::Mesh& mesh) {
  // The cloth is built and fitted from the same builder that then yields the mesh. Both tubes are
  // treated as coats, whichever slot they go into later. build must give a cloth for the shape
  // passed in, because its result is dereferenced at once.
  kelvo::garments::GarmentMeshBuilder g =
      ap::testing::geometry_of({PartShape{.radius = radius, .bottom = bottom, .top = top}});
  g.open_front = true;
  ap::GarmentCloth cloth = ap::GarmentCloth::fit_to_body(
      *ap::GarmentCloth::build(g, ap::GarmentSlot::Coat, kelvo::garments::QualityTier::Ultra, ap::testing::RESPONSE),
      ap::testing::male_body(), ap::GarmentSlot::Coat, {});
  mesh = g.into_mesh(true);
  return cloth;
}

// The constructor fills the world and registers the system once; each frame() then moves time and
// the walkers on by one step and runs that system alone, so no other system is in the timing.
struct ClothScene {
  fw::App app;
  fw::SystemId system;
  std::vector<fw::Entity> walkers;
  ap::testing::WalkRig walk;
  float clock = 0.0f;

  ClothScene() {
    fw::testing::init_task_pools();
    fw::AssetPlugin assets;
    assets.server_settings.inline_tasks = true;
    app.add_plugins(std::move(assets));
    fw::init_asset<fw::Mesh>(app);
    app.world().insert_resource(fw::Time<>{});
    app.world().insert_resource(kelvo::engine::DynamicQualityController(kelvo::engine::QualityProfile::Ultra,
                                                                        kelvo::engine::QualityProfile::Ultra, 60.0f));
    app.world().spawn(fw::Camera{}, fw::Camera3d{}, fw::GlobalTransform::from_xyz(0.0f, 1.0f, 0.0f));
    // Characters stand in a row at z = 1 to 26 with the camera at z = 0, so the walkers, being the
    // first six, are also the nearest.
    for (int i = 0; i < SIMULATED + IDLE; ++i) {
      ap::WardrobeMeshes record;
      std::uint64_t particles = 0;
      const struct {
        ap::GarmentSlot slot;
        float radius, bottom, top;
      } garments[] = {{ap::GarmentSlot::Coat, 0.3f, 0.45f, 1.3f}, {ap::GarmentSlot::Trousers, 0.2f, 0.1f, 0.95f}};
      for (const auto& garment : garments) {
        fw::Mesh mesh;
        ap::WardrobeSlotMesh slot;
        slot.cloth = tube_cloth(garment.radius, garment.bottom, garment.top, mesh);
        particles += slot.cloth->particles.size();
        slot.mesh = app.world().resource_mut<fw::Assets<fw::Mesh>>().write().add(std::move(mesh));
        record.slots[static_cast<std::size_t>(garment.slot)] = std::move(slot);
      }
      ap::WardrobeStatus status;
      status.cloth_particles = particles;
      const fw::Entity e = app.world()
                               .spawn(fw::GlobalTransform::from_xyz(0.0f, 0.0f, 1.0f + static_cast<float>(i)),
                                      fw::InheritedVisibility::VISIBLE, walk.rig, std::move(record), status)
                               .id();
      // Only these entities get new joint matrices in frame(). The idle ones keep the pose they
      // were spawned with.
      if (i < SIMULATED) walkers.push_back(e);
    }
    system = app.world().register_system(fw::sys<&ap::update_cloth_motion>);
  }

  void frame() {
    clock += FRAME;
    // Time and pose must both move before the system runs, or it would work on the last frame's
    // values. The step matches FRAME, which drives the walk clock.
    app.world().resource_mut<fw::Time<>>().write().advance_by(fw::Duration::from_secs_f64(1.0 / 60.0));
    walk.walk(clock, 1.4f);
    for (fw::Entity e : walkers) {
      // One rig is posed per frame and copied to each walker, so all six move in step. The
      // entities hold their own rigs, hence the copy; its other fields stay as spawned.
      ap::Rig& r = app.world().get_mut<ap::Rig>(e)->write();
      r.joint_matrices = walk.rig.joint_matrices;
      r.foot_points = walk.rig.foot_points;
    }
    app.world().run_system(system);
    // The frame's asset events go, as the asset plugin's own pass would take them.
    app.world().resource_mut<fw::Assets<fw::Mesh>>().write().queued_events().clear();
  }
};

void BM_ClothMotionSixSimulatedTwentyIdleUltra(benchmark::State& state) {
  ClothScene scene;
  // Thirty untimed frames are half a second of walking, so timing starts with the cloth already in
  // motion rather than at its first run.
  for (int i = 0; i < 30; ++i) scene.frame();
  for (auto _ : state) scene.frame();
}
BENCHMARK(BM_ClothMotionSixSimulatedTwentyIdleUltra)->Unit(benchmark::kMicrosecond);

// The reference: the six walkers' twelve cloths as flat arrays.
struct FlatCloth {
  // These are parallel arrays: index i is one particle in the first four, k one constraint in a, b
  // and rest_length, and m one bound vertex in bound, weight, rest and out. An entry added to one
  // array of a group must be added to the others.
  std::vector<fw::Vec3> position, previous, target;
  std::vector<float> inverse_mass;
  std::vector<std::uint32_t> a, b;
  std::vector<float> rest_length;
  std::vector<std::uint32_t> pair_a, pair_b;
  std::vector<std::array<std::uint32_t, 4>> bound;
  std::vector<std::array<float, 4>> weight;
  std::vector<fw::Vec3> rest, out;
  float max_offset = 0.0f, h = 0.0f;
  std::uint64_t iterations = 0;
};

void BM_ClothFlatArrayReference(benchmark::State& state) {
  std::vector<FlatCloth> cloths;
  for (int i = 0; i < SIMULATED; ++i) {
    // Radius, bottom and top repeat the garments in ClothScene. Change them in both places, or the
    // two benchmarks no longer work on equal cloths.
    for (const auto& g : {std::array<float, 3>{0.3f, 0.45f, 1.3f}, std::array<float, 3>{0.2f, 0.1f, 0.95f}}) {
      fw::Mesh mesh;
      const ap::GarmentCloth c = tube_cloth(g[0], g[1], g[2], mesh);
      FlatCloth f;
      for (const ap::ClothParticle& p : c.particles) {
        f.position.push_back(p.position);
        f.previous.push_back(p.previous);
        f.target.push_back(p.target);
        f.inverse_mass.push_back(p.inverse_mass);
      }
      for (const ap::ClothDistanceConstraint& k : c.constraints) {
        f.a.push_back(static_cast<std::uint32_t>(k.a));
        f.b.push_back(static_cast<std::uint32_t>(k.b));
        f.rest_length.push_back(k.rest_length);
      }
      for (const ap::ClothContactPair& k : c.contact_pairs) {
        f.pair_a.push_back(static_cast<std::uint32_t>(k.a));
        f.pair_b.push_back(static_cast<std::uint32_t>(k.b));
      }
      for (const ap::ClothBinding& b : c.bindings) {
        f.bound.push_back({static_cast<std::uint32_t>(b.particles[0]), static_cast<std::uint32_t>(b.particles[1]),
                           static_cast<std::uint32_t>(b.particles[2]), static_cast<std::uint32_t>(b.particles[3])});
        f.weight.push_back(b.weights);
        f.rest.push_back(b.rest);
      }
      // Gives out its full size up front, so the timed loop can write by index without allocating.
      f.out = f.rest;
      f.max_offset = c.max_offset;
      f.h = c.substep;
      f.iterations = c.solver_iterations;
      cloths.push_back(std::move(f));
    }
  }
  std::size_t constraint_count = 0, pair_count = 0;
  for (const FlatCloth& f : cloths) {
    constraint_count += f.a.size();
    pair_count += f.pair_a.size();
  }
  state.counters["constraints"] = static_cast<double>(constraint_count);
  state.counters["pairs"] = static_cast<double>(pair_count);
  float clock = 0.0f;
  for (auto _ : state) {
    clock += FRAME;
    const float sway = 0.02f * std::sin(6.0f * clock);
    for (FlatCloth& f : cloths) {
      const float h2 = f.h * f.h;
      const std::size_t n = f.position.size();
      for (std::size_t i = 0; i < n; ++i) {
        // An inverse mass of 0 marks a pinned particle, which integration leaves alone.
        if (!(f.inverse_mass[i] > 0.0f)) continue;
        // Velocity is not stored; it is the last move, damped to 90 %. It has to be read before
        // previous is overwritten, and previous has to be saved before position changes.
        const fw::Vec3 v = (f.position[i] - f.previous[i]) * 0.9f;
        f.previous[i] = f.position[i];
        // The sway moves the goal of the pull by up to 2 cm, so the cloth never settles. The
        // offset limit and the write-back still measure from the unshifted target.
        const fw::Vec3 goal = f.target[i] + fw::Vec3{sway, 0.0f, 0.0f};
        f.position[i] += v + (fw::Vec3{0.0f, -9.81f, 0.0f} * f.inverse_mass[i] + (goal - f.position[i]) * 70.0f) * h2;
      }
      for (std::uint64_t it = 0; it < f.iterations; ++it) {
        for (std::size_t k = 0; k < f.a.size(); ++k) {
          const std::uint32_t lo = f.a[k], hi = f.b[k];
          const fw::Vec3 d = f.position[hi] - f.position[lo];
          const float l = d.length();
          if (!(l > 1e-6f)) continue;
          // The last term softens the constraint and keeps the divisor above zero when both ends
          // are pinned. With h = 1/60 it would be 0.036, so two ends of inverse mass 1 give w =
          // 2.036; a length of 0.11 against a rest length of 0.10 then moves each end by about
          // 0.0049 towards the other.
          const float w = f.inverse_mass[lo] + f.inverse_mass[hi] + 1e-5f / h2;
          const float delta = (l - f.rest_length[k]) / w;
          const fw::Vec3 u = d / l;
          f.position[lo] += u * (f.inverse_mass[lo] * delta);
          f.position[hi] -= u * (f.inverse_mass[hi] * delta);
        }
        for (std::size_t k = 0; k < f.pair_a.size(); ++k) {
          const std::uint32_t lo = f.pair_a[k], hi = f.pair_b[k];
          const fw::Vec3 d = f.position[hi] - f.position[lo];
          // Comparing squares spares the square root for pairs that are far enough apart, which
          // need no correction.
          if (!(d.length_squared() < ap::CONTACT_PAIR_DISTANCE * ap::CONTACT_PAIR_DISTANCE)) continue;
          const float l = d.length();
          if (!(l > 1e-6f)) continue;
          // The gap is negative here, so the same signs as above push the ends apart. Without a
          // softening term one step restores the full distance: two equal particles at half of it
          // each move a quarter outwards.
          const float gap = (l - ap::CONTACT_PAIR_DISTANCE) / (f.inverse_mass[lo] + f.inverse_mass[hi]);
          const fw::Vec3 u = d / l;
          f.position[lo] += u * (f.inverse_mass[lo] * gap);
          f.position[hi] -= u * (f.inverse_mass[hi] * gap);
        }
        for (std::size_t i = 0; i < n; ++i) {
          fw::Vec3 o = f.position[i] - f.target[i];
          // The limit shrinks with the inverse mass, so a pinned particle has radius 0 and lands
          // on its target. It runs last in each pass and so overrides the constraints. An offset
          // of zero fails the strict comparison and is never divided by its length.
          const float r = f.inverse_mass[i] * f.max_offset;
          if (o.length_squared() > r * r) o = o * (r / o.length());
          f.position[i] = f.target[i] + o;
        }
      }
      for (std::size_t m = 0; m < f.bound.size(); ++m) {
        fw::Vec3 d{};
        // Each vertex moves by the weighted offsets of its four particles from their targets; with
        // all four on target it stays at rest.
        for (int j = 0; j < 4; ++j) d += (f.position[f.bound[m][j]] - f.target[f.bound[m][j]]) * f.weight[m][j];
        f.out[m] = f.rest[m] + d;
      }
    }
    benchmark::DoNotOptimize(cloths.data());
  }
}
BENCHMARK(BM_ClothFlatArrayReference)->Unit(benchmark::kMicrosecond);

}  // namespace
