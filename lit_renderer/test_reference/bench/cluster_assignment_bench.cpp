// The CPU cluster assignment of 1,000 random lights into a 16 x 9 x 24 grid
// for one camera, against the brute-force reference that tests every light
// against every cluster's view-space box (run both in one process and
// compare). Also one frame of light preparation: 300 lights, 4 views.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "fw/scene/cluster.hpp"
#include "kelvo/lit_renderer/lights/light_frame.hpp"

namespace {

constexpr float FOV = 1.0f;
constexpr float ASPECT = 16.0f / 9.0f;

fw::ClusterView bench_view() {
  return {.world_from_view = fw::Mat4::from_translation({0.0f, 2.0f, 0.0f}),
          .clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(FOV, ASPECT, 0.1f),
          .viewport_size = {1920u, 1080u},
          .orthographic_near = 0.0f};
}

const fw::ClusterConfig BENCH_CONFIG{.dimensions = {16u, 9u, 24u}, .z_config = {.first_slice_depth = 5.0f, .far_z = 150.0f}};

std::vector<fw::ClusterableSphere> random_lights(std::size_t n) {
  std::mt19937 rng(1000);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<fw::ClusterableSphere> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({.entity = fw::Entity::from_raw(static_cast<std::uint32_t>(i), 1),
                   .kind = i % 4 == 0 ? fw::ClusterableKind::SpotLight : fw::ClusterableKind::PointLight,
                   .center = {200.0f * (u(rng) - 0.5f), 10.0f * u(rng), -160.0f * u(rng) + 10.0f},
                   .radius = 1.0f + 9.0f * u(rng)});
  }
  return out;
}

void BM_ClusterAssignment1000Lights(benchmark::State& state) {
  const auto lights = random_lights(1000);
  const fw::ClusterView view = bench_view();
  fw::Clusters clusters;
  for (auto _ : state) {
    fw::assign_objects_to_clusters(lights, view, BENCH_CONFIG, clusters);
    benchmark::DoNotOptimize(clusters.objects.data());
  }
  state.counters["listed"] = static_cast<double>(clusters.objects.size());
}

// Every light against every cluster's view-space box: the cells' boxes are
// built once per frame, then 1,000 x 3,456 sphere-box tests.
void BM_ClusterBruteForce1000Lights(benchmark::State& state) {
  const auto lights = random_lights(1000);
  const fw::ClusterView view = bench_view();
  const fw::UVec3 dims = BENCH_CONFIG.dimensions;
  const float near = 5.0f, far = 150.0f, t = std::tan(0.5f * FOV);
  const fw::Mat4 view_from_world = view.world_from_view.inverse();
  struct Box {
    fw::Vec3 min, max;
  };
  std::vector<Box> boxes(std::size_t{dims.x} * dims.y * dims.z);
  std::vector<std::vector<fw::Entity>> lists(boxes.size());
  for (auto _ : state) {
    for (std::uint32_t y = 0; y < dims.y; ++y)
      for (std::uint32_t x = 0; x < dims.x; ++x)
        for (std::uint32_t z = 0; z < dims.z; ++z) {
          const float d0 = z == 0 ? 0.0f : near * std::pow(far / near, static_cast<float>(z - 1) / 23.0f);
          const float d1 = near * std::pow(far / near, static_cast<float>(z) / 23.0f);
          const float x0 = -1.0f + 2.0f * static_cast<float>(x) / 16.0f, x1 = x0 + 2.0f / 16.0f;
          const float y1 = 1.0f - 2.0f * static_cast<float>(y) / 9.0f, y0 = y1 - 2.0f / 9.0f;
          Box b{{1e30f, 1e30f, -d1}, {-1e30f, -1e30f, -d0}};
          for (const float d : {d0, d1})
            for (const float nx : {x0, x1})
              for (const float ny : {y0, y1}) {
                b.min.x = std::min(b.min.x, nx * d * t * ASPECT);
                b.max.x = std::max(b.max.x, nx * d * t * ASPECT);
                b.min.y = std::min(b.min.y, ny * d * t);
                b.max.y = std::max(b.max.y, ny * d * t);
              }
          boxes[(std::size_t{y} * dims.x + x) * dims.z + z] = b;
        }
    for (auto& l : lists) l.clear();
    for (const auto& s : lights) {
      const fw::Vec4 c4 = view_from_world * fw::Vec4{s.center.x, s.center.y, s.center.z, 1.0f};
      for (std::size_t c = 0; c < boxes.size(); ++c) {
        const Box& b = boxes[c];
        const float dx = std::max({b.min.x - c4.x, 0.0f, c4.x - b.max.x});
        const float dy = std::max({b.min.y - c4.y, 0.0f, c4.y - b.max.y});
        const float dz = std::max({b.min.z - c4.z, 0.0f, c4.z - b.max.z});
        if (dx * dx + dy * dy + dz * dz <= s.radius * s.radius) lists[c].push_back(s.entity);
      }
    }
    benchmark::DoNotOptimize(lists.data());
  }
}

void BM_PrepareLightFrame300Lights4Views(benchmark::State& state) {
  using namespace kelvo::lit_renderer;
  std::mt19937 rng(300);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<LightInput<ExtractedPointLight>> lights;
  for (std::uint32_t i = 0; i < 300; ++i) {
    ExtractedPointLight p;
    p.transform = fw::Affine3A::from_translation({100.0f * u(rng), 5.0f, 100.0f * u(rng)});
    p.intensity = 100.0f;
    p.range = 10.0f;
    p.shadow_maps_enabled = i % 10 == 0;
    if (i % 3 == 0) p.spot_light_angles = SpotLightAngles{0.3f, 0.6f};
    lights.push_back({fw::Entity::from_raw(i, 1), p, {}});
  }
  std::vector<LightInput<ExtractedDirectionalLight>> suns(1);
  suns[0].entity = fw::Entity::from_raw(1000, 1);
  suns[0].light.shadow_maps_enabled = true;
  suns[0].light.cascade_shadow_config.bounds = {10.0f, 30.0f, 80.0f, 150.0f};
  std::vector<LightFrameView> views(4);
  for (std::uint32_t v = 0; v < 4; ++v) {
    views[v].entity = fw::Entity::from_raw(2000 + v, 1);
    views[v].cluster = {.near = 5.0f, .far = 150.0f, .dimensions = {16, 9, 24}};
    views[v].clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(1.0f, ASPECT, 0.1f);
    views[v].viewport_width = 1920.0f;
    views[v].viewport_height = 1080.0f;
  }
  LightFrameInputs in;
  in.point_and_spot_lights = lights;
  in.directional_lights = suns;
  in.views = views;
  LightFrameWarnings warnings;
  LightFrame frame;
  for (auto _ : state) {
    prepare_light_frame(in, warnings, frame);
    for (const auto& v : frame.views) benchmark::DoNotOptimize(view_lights_bytes(v));
  }
}

BENCHMARK(BM_ClusterAssignment1000Lights)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClusterBruteForce1000Lights)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepareLightFrame300Lights4Views)->Unit(benchmark::kMicrosecond);

}  // namespace
