// The skin extraction's second pass (live skins whose joints moved: each
// moved joint's global transform times its inverse bind pose, written into
// the skin's slots) for 200 skins of 22 joints, every joint moving, against
// a plain loop computing the same 4,400 products into one array, in the
// same run. Goal: within 1.5x of the plain loop.

#include <benchmark/benchmark.h>

#include <vector>

#include "fw/core/fatal.hpp"
#include "kelvo/lit_renderer/mesh/skin_buffers.hpp"

namespace kelvo::lit_renderer {
namespace {

constexpr std::uint32_t SKINS = 200;
constexpr std::uint32_t JOINTS = 22;

// Joint entities 0 .. SKINS * JOINTS - 1 with distinct global transforms, and
// one inverse bind pose list shared by every skin (as a crowd of one
// character's copies shares it).
struct Crowd {
  std::vector<fw::Mat4> globals;
  std::vector<fw::Mat4> inverse_bindposes;
  std::vector<std::vector<fw::Entity>> joints;
  std::vector<SkinSource> sources;
  SkinUniformBuffers skins{true};
  SkinJointLookup lookup;

  Crowd() {
    for (std::uint32_t i = 0; i < SKINS * JOINTS; ++i) {
      fw::Mat4 m = fw::Mat4::from_translation({float(i % 97), float(i % 13) * 0.1f, float(i) * 0.01f});
      m = m * fw::Mat4::from_quat(fw::Quat::from_rotation_y(float(i) * 0.001f));
      globals.push_back(m);
    }
    for (std::uint32_t j = 0; j < JOINTS; ++j)
      inverse_bindposes.push_back(fw::Mat4::from_translation({0.0f, -0.1f * float(j), 0.0f}));
    joints.resize(SKINS);
    for (std::uint32_t s = 0; s < SKINS; ++s)
      for (std::uint32_t j = 0; j < JOINTS; ++j) joints[s].push_back(fw::Entity::from_raw(s * JOINTS + j, 1));
    for (std::uint32_t s = 0; s < SKINS; ++s)
      sources.push_back(SkinSource{fw::Entity::from_raw(1000000 + s, 1), true, joints[s], &inverse_bindposes});
    lookup.global_transform = [this](fw::Entity e) -> std::optional<fw::Mat4> { return globals[e.index()]; };
    lookup.moved = [](fw::Entity) { return true; };
    // The first pass places every skin; the benchmark then runs the second.
    extract_skin_joints(skins, sources, {}, {}, lookup);
    if (skins.skins.size() != SKINS) fw::fatal("the benchmark's skins were not placed");
  }
};

void BM_MovedJointsOfLiveSkins(benchmark::State& state) {
  Crowd crowd;
  for (auto _ : state) {
    extract_skin_joints(crowd.skins, {}, crowd.sources, {}, crowd.lookup);
    benchmark::DoNotOptimize(crowd.skins.staged.data());
  }
  state.SetItemsProcessed(state.iterations() * SKINS * JOINTS);
}

void BM_PlainJointProducts(benchmark::State& state) {
  Crowd crowd;
  std::vector<fw::Mat4> out(std::size_t{SKINS} * JOINTS);
  for (auto _ : state) {
    for (std::uint32_t s = 0; s < SKINS; ++s)
      for (std::uint32_t j = 0; j < JOINTS; ++j)
        out[std::size_t{s} * JOINTS + j] = crowd.globals[s * JOINTS + j] * crowd.inverse_bindposes[j];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * SKINS * JOINTS);
}

BENCHMARK(BM_MovedJointsOfLiveSkins);
BENCHMARK(BM_PlainJointProducts);

}  // namespace
}  // namespace kelvo::lit_renderer
