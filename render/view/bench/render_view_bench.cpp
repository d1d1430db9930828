// Per-view costs, each against a hand-written reference in the same run:
//  - prepare_view_uniforms for 1,000 views (records written into the staging
//    view, offsets queued) against a plain loop of the same maths writing
//    the same bytes (goal: at most 1.5x);
//  - update_cpu_culling over 100,000 visible pairs with 1 % of them changed
//    against two std::set_difference passes over the same lists (goal: at
//    most 1.5x).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/view/render_visible_entities.hpp"
#include "kelvo/render/view/view_uniforms.hpp"

namespace kelvo::render {
namespace {

constexpr std::size_t VIEWS = 1000;

struct UniformWorld {
  // Declared before the world, so it is destroyed after the world that holds its device and queue.
  testing::SoftwareGpu gpu;
  fw::World world;
  fw::Schedule schedule{fw::Label::intern("ViewUniformsBench")};
  UniformWorld() {
    world.insert_resource(RenderDevice{gpu.pair.first});
    world.insert_resource(RenderQueue{gpu.pair.second});
    world.insert_resource(ViewUniforms::from_world(world));
    for (std::size_t i = 0; i < VIEWS; ++i) {
      ExtractedView v;
      v.clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(0.8f, 1.6f, 0.1f);
      v.world_from_view = fw::GlobalTransform::from_xyz(float(i), 1.0f, 2.0f);
      v.viewport = ViewRect{0, 0, 1280, 720};
      // The jitter, the projection and the 1280 x 720 viewport reappear as literals in the
      // hand-written loop; change them in both places or the two timings stop being comparable.
      world.spawn(ExtractedCamera{}, std::move(v), TemporalJitter{{0.25f, -0.25f}}, fw::Frustum{});
    }
    schedule.add_systems(fw::system("prepare_view_uniforms", &prepare_view_uniforms));
  }
};

void prepare_view_uniforms_1000_views(benchmark::State& state) {
  UniformWorld w;
  for (auto _ : state) {
    w.schedule.run(w.world);
    // Flushed inside the timed loop, so the measured time includes this work as well as the
    // system's run.
    w.gpu.flush();
  }
  state.SetItemsProcessed(state.iterations() * VIEWS);
}
BENCHMARK(prepare_view_uniforms_1000_views)->Unit(benchmark::kMicrosecond);

// The same maths and bytes without the ECS, the writer or the GPU.
void hand_written_view_uniform_loop(benchmark::State& state) {
  std::vector<ExtractedView> views(VIEWS);
  for (std::size_t i = 0; i < VIEWS; ++i) {
    views[i].clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(0.8f, 1.6f, 0.1f);
    views[i].world_from_view = fw::GlobalTransform::from_xyz(float(i), 1.0f, 2.0f);
  }
  std::vector<std::byte> bytes(VIEWS * 1024);
  const ColorGradingUniform grading = color_grading_uniform(ColorGrading{});
  for (auto _ : state) {
    for (std::size_t i = 0; i < VIEWS; ++i) {
      fw::Mat4 p = views[i].clip_from_view;
      // Clip space spans 2 units over 1280 pixels, so a quarter pixel is 0.5 / 1280, about
      // 0.00039. Added to the z column it scales with depth, and the perspective divide turns it
      // into a constant offset on screen.
      p.z_axis.x += 2.0f * 0.25f / 1280.0f;
      p.z_axis.y += -2.0f * -0.25f / 720.0f;
      const fw::Mat4 wfv = views[i].world_from_view.to_matrix();
      const fw::Mat4 vfw = wfv.inverse();
      // Both the jittered `p` and the untouched clip_from_view are needed: the first product
      // carries the jitter, the second doesn't.
      const fw::Mat4 m[7] = {p * vfw, views[i].clip_from_view * vfw, wfv * p.inverse(), wfv, vfw, p, p.inverse()};
      std::byte* out = bytes.data() + i * 1024;
      std::memcpy(out, m, sizeof m);
      std::memcpy(out + 608, &grading, 48);
    }
    // Nothing reads the bytes, so without this the compiler could drop the work being timed.
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * VIEWS);
}
BENCHMARK(hand_written_view_uniform_loop)->Unit(benchmark::kMicrosecond);

constexpr std::uint32_t PAIRS = 100000;

std::vector<VisibleEntityPair> visible_list(std::uint32_t shift) {
  std::vector<VisibleEntityPair> out;
  out.reserve(PAIRS);
  // 1 % of the entities differ between shift 0 and shift 1.
  for (std::uint32_t i = 0; i < PAIRS; ++i) {
    const std::uint32_t e = (i % 100 == 0) ? i + shift * 7 : i;
    // Render-world indices are moved up by 1000000, which keeps them apart from the main-world
    // ones.
    out.emplace_back(fw::Entity::from_raw(e + 1000000, 1), fw::MainEntity{fw::Entity::from_raw(e, 1)});
  }
  // Both the merge and std::set_difference need ascending main entities. With shift 1, i = 200
  // yields entity 207 ahead of 201, so the order of creation won't do.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second.entity < b.second.entity; });
  return out;
}

void update_cpu_culling_100000_pairs(benchmark::State& state) {
  const std::vector<VisibleEntityPair> lists[2] = {visible_list(0), visible_list(1)};
  RenderVisibleEntitiesClass cls;
  // Starts from list 0, so that the first timed update, to list 1, already meets the small
  // difference and doesn't add all 100000 pairs.
  cls.update_cpu_culling(lists[0]);
  std::size_t frame = 0;
  for (auto _ : state) {
    // The update appends to these two lists, so without clearing they would grow with every
    // iteration.
    cls.added_entities.clear();
    cls.removed_entities.clear();
    // The parameter is taken by value, so copying the 100000 pairs is part of the time; the
    // reference copies its list for the same reason.
    cls.update_cpu_culling(lists[++frame % 2]);
    benchmark::DoNotOptimize(cls.added_entities.data());
  }
}
BENCHMARK(update_cpu_culling_100000_pairs)->Unit(benchmark::kMicrosecond);

void two_set_differences_100000_pairs(benchmark::State& state) {
  const std::vector<VisibleEntityPair> lists[2] = {visible_list(0), visible_list(1)};
  auto less = [](const auto& a, const auto& b) { return a.second.entity < b.second.entity; };
  std::vector<VisibleEntityPair> added, removed, kept;
  std::size_t frame = 0;
  for (auto _ : state) {
    // Has to be picked before `frame` is advanced on the next line: the first iteration goes from
    // list 0 to list 1, the second back again.
    const auto& before = lists[frame % 2];
    const auto& now = lists[++frame % 2];
    added.clear();
    removed.clear();
    // New minus old gives the added pairs, and old minus new the removed ones. `less` looks at the
    // main entity alone, as the class does.
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added), less);
    std::set_difference(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(removed), less);
    kept = now;  // the new list is kept, as the class keeps it
    benchmark::DoNotOptimize(added.data());
    benchmark::DoNotOptimize(kept.data());
  }
}
BENCHMARK(two_set_differences_100000_pairs)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::render
