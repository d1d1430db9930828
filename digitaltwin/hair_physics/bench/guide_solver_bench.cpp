// The CPU guide solver for four characters of 256 guides of 16 points, one
// 1/60 s step per update under wind and a swaying head, against a plain
// loop over one flat array of the same points that does the same
// arithmetic: the Verlet step, four rounds of stretch, bend and body-sphere
// constraints, and the output blend into head-bone space. The goal is a
// ratio of at most 1.3, and the solver's update must not allocate.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fw/math/quat.hpp"
#include "fw/testing/counting_allocator.hpp"
#include "kelvo/digitaltwin/hair_physics/cpu_solver.hpp"

namespace {

namespace hp = kelvo::digitaltwin::hair::hair_physics;
namespace hair = kelvo::digitaltwin::hair;
using fw::Mat4;
using fw::Vec3;
using fw::Vec4;

constexpr int CHARACTERS = 4;
constexpr std::size_t GUIDES = 256;
constexpr std::size_t POINTS = 16;
constexpr float SEGMENT_M = 0.012f;

// Guides hanging from a crown of roots around the head sphere, in
// head-bone space: each leaves the scalp outwards and then falls.
hp::HairGuideRest rest_guides(int character) {
  hp::HairGuideRest rest;
  rest.revision = 1;
  for (std::size_t g = 0; g < GUIDES; ++g) {
    const float a = 2.39996f * static_cast<float>(g) + 0.1f * static_cast<float>(character);
    const float lift = 0.35f + 0.5f * static_cast<float>(g % 7) / 7.0f;
    const Vec3 out{std::cos(a) * std::cos(lift), std::sin(lift), std::sin(a) * std::cos(lift)};
    std::vector<Vec3> guide;
    Vec3 p = Vec3{0.0f, 0.09f, 0.0f} + out * 0.112f;
    for (std::size_t j = 0; j < POINTS; ++j) {
      guide.push_back(p);
      const Vec3 step = (out * 0.6f + Vec3{0.0f, -1.0f, 0.0f} * static_cast<float>(j) * 0.1f).normalize();
      p = p + step * SEGMENT_M;
    }
    rest.guides.push_back(std::move(guide));
  }
  return rest;
}

Mat4 head_at(int character, int frame) {
  const float t = static_cast<float>(frame) / 60.0f;
  return Mat4::from_rotation_translation(fw::Quat::from_rotation_y(0.3f * std::sin(2.1f * t)),
                                         {static_cast<float>(character), 1.62f + 0.01f * std::sin(5.0f * t), 0.0f});
}

hp::Spheres body_spheres(const Mat4& head, const hp::HairPhysicsSettings& s) {
  hp::Spheres out{hp::ABSENT_SPHERE, hp::ABSENT_SPHERE, hp::ABSENT_SPHERE,
                  hp::ABSENT_SPHERE, hp::ABSENT_SPHERE, hp::ABSENT_SPHERE};
  const Vec3 c = head.transform_point3(s.head_offset);
  out[0] = Vec4{c.x, c.y, c.z, s.head_radius};
  const Vec3 chest = head.transform_point3({0.0f, -0.35f, 0.0f});
  out[1] = Vec4{chest.x, chest.y, chest.z, s.body_radius};
  return out;
}

hp::CpuStepInput input_for(int character, int frame, const hp::HairPhysicsSettings& s) {
  hp::CpuStepInput in;
  in.settings = s;
  in.budget = GUIDES;
  in.dt = 1.0f / 60.0f;
  in.head = head_at(character, frame);
  in.spheres = body_spheres(in.head, s);
  return in;
}

hp::HairPhysicsSettings windy() {
  hp::HairPhysicsSettings s;
  s.wind = {1.5f, 0.0f, 0.8f};
  return s;
}

void BM_HairGuideCpuSolverFourCharacters(benchmark::State& state) {
  const hp::HairPhysicsSettings s = windy();
  std::vector<hp::HairGuideRest> rests;
  std::vector<hp::HairGuideMotion> motions;
  for (int c = 0; c < CHARACTERS; ++c) {
    rests.push_back(rest_guides(c));
    motions.push_back(hp::HairGuideMotion::from_rest(rests.back(), head_at(c, 0), hp::HairGuideStatus::Cpu));
  }
  int frame = 1;
  // One warm update shapes every list; the ones timed allocate nothing.
  for (int c = 0; c < CHARACTERS; ++c) hp::step_guides_cpu(motions[c], rests[c], input_for(c, frame, s));
  std::uint64_t allocations = 0;
  int steps = 0;
  for (auto _ : state) {
    ++frame;
    std::array<hp::CpuStepInput, CHARACTERS> in;
    for (int c = 0; c < CHARACTERS; ++c) in[c] = input_for(c, frame, s);
    const std::uint64_t before = fw::testing::allocation_count.load(std::memory_order_relaxed);
    for (int c = 0; c < CHARACTERS; ++c) steps += hp::step_guides_cpu(motions[c], rests[c], in[c]);
    allocations += fw::testing::allocation_count.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(motions[0].guides[GUIDES - 1][POINTS - 1]);
  }
  state.counters["steps_per_update"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
  state.counters["allocations"] = static_cast<double>(allocations);
  if (allocations != 0) state.SkipWithError("the solver's update allocated");
}
BENCHMARK(BM_HairGuideCpuSolverFourCharacters)->Unit(benchmark::kMicrosecond);

void push_out(Vec3& p, Vec4 sphere) {
  const Vec3 c{sphere.x, sphere.y, sphere.z};
  const Vec3 d = p - c;
  const float len = d.length();
  if (!(len < sphere.w)) return;
  const float inv = 1.0f / len;
  p = c + ((std::isnormal(inv) && inv > 0.0f) ? d * inv : Vec3(0.0f, 1.0f, 0.0f)) * sphere.w;
}

// The same points in one flat array per character (guide-major), stepped
// with the solver's arithmetic and none of its bookkeeping: no head-pose
// blending (one step per update lands on the new head), no per-guide
// vectors, the rest targets and lengths worked out as the solver does.
void BM_HairGuideFlatArrayReference(benchmark::State& state) {
  const hp::HairPhysicsSettings s = windy();
  constexpr std::size_t N = GUIDES * POINTS;
  std::vector<std::vector<Vec3>> rest(CHARACTERS), x(CHARACTERS), y(CHARACTERS), out(CHARACTERS);
  std::vector<Mat4> pose(CHARACTERS), previous_pose(CHARACTERS);
  for (int c = 0; c < CHARACTERS; ++c) {
    const hp::HairGuideRest r = rest_guides(c);
    pose[c] = previous_pose[c] = head_at(c, 0);
    for (const auto& g : r.guides)
      for (const Vec3& p : g) rest[c].push_back(p);
    for (const Vec3& p : rest[c]) x[c].push_back(pose[c].transform_point3(p));
    y[c] = x[c];
    out[c].resize(N);
  }
  const Vec3 accel(s.wind.x, s.wind.y - hp::GRAVITY_MPS2 * s.gravity_scale, s.wind.z);
  const float keep = 1.0f - s.damping;
  constexpr float H2 = hp::SOLVER_STEP_S * hp::SOLVER_STEP_S;
  int frame = 1;
  for (auto _ : state) {
    ++frame;
    for (int c = 0; c < CHARACTERS; ++c) {
      const Mat4 m = head_at(c, frame);
      const hp::Spheres spheres = body_spheres(m, s);
      previous_pose[c] = pose[c];
      pose[c] = m;
      Vec3* xs = x[c].data();
      Vec3* ys = y[c].data();
      const Vec3* rs = rest[c].data();
      for (std::size_t g = 0; g < GUIDES; ++g) {
        Vec3* gx = xs + g * POINTS;
        Vec3* gy = ys + g * POINTS;
        const Vec3* gr = rs + g * POINTS;
        std::array<Vec3, POINTS> target;
        for (std::size_t j = 0; j < POINTS; ++j) target[j] = m.transform_point3(gr[j]);
        gx[0] = gy[0] = target[0];
        for (std::size_t j = 1; j < POINTS; ++j) {
          const Vec3 v = gx[j] - gy[j];
          gy[j] = gx[j];
          gx[j] = gx[j] + v * keep + accel * H2;
        }
        std::array<float, POINTS> seg{}, span{};
        for (std::size_t j = 1; j < POINTS; ++j) seg[j] = (target[j] - target[j - 1]).length();
        for (std::size_t j = 2; j < POINTS; ++j) span[j] = (target[j] - target[j - 2]).length();
        for (int it = 0; it < hp::CONSTRAINT_ITERATIONS; ++it) {
          for (std::size_t j = 1; j < POINTS; ++j) {
            const Vec3 ds = gx[j] - gx[j - 1];
            const float d = ds.length();
            if (d > 0.000001f) gx[j] = gx[j] - ds * (s.stretch_stiffness * (d - seg[j]) / d);
            if (j == 1) {
              gx[1] = target[1] * s.bend_stiffness + gx[1] * (1.0f - s.bend_stiffness);
            } else {
              const Vec3 db = gx[j] - gx[j - 2];
              const float e = db.length();
              if (e > 0.000001f) gx[j] = gx[j] - db * (s.bend_stiffness * (e - span[j]) / e);
            }
            for (const Vec4& sphere : spheres)
              if (sphere.w > 0.0f) push_out(gx[j], sphere);
          }
        }
      }
      const Mat4 a = pose[c].inverse();
      const Mat4 b = previous_pose[c].inverse();
      Vec3* o = out[c].data();
      for (std::size_t i = 0; i < N; ++i) {
        if (i % POINTS == 0) {
          o[i] = rs[i];
          continue;
        }
        o[i] = a.transform_point3(xs[i]) * 0.0f + b.transform_point3(ys[i]) * 1.0f;
      }
    }
    benchmark::DoNotOptimize(out[0][N - 1]);
  }
}
BENCHMARK(BM_HairGuideFlatArrayReference)->Unit(benchmark::kMicrosecond);

}  // namespace
