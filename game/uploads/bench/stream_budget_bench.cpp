// Sizing streamed meshes for the upload budget against a plain loop over
// the same sizes held as numbers; and admitting a whole list.
//
// A streaming list keeps each mesh's upload size beside its handle (taken
// once, when the mesh is decoded), so the budget sizes a list from one dense
// array; BM_UploadSizeFromRecords shows what reading the sizes from the
// mesh records instead costs.
#include <benchmark/benchmark.h>

#include <random>
#include <span>
#include <vector>

#include "kelvo/game/uploads/stream_budget.hpp"

namespace {

namespace attr = fw::mesh_attributes;
constexpr std::size_t MESHES = 10'000;

struct PlainSize {
  std::uint64_t vertices;
  std::uint64_t stride;
  std::uint64_t index_bytes;
};

struct Fixture {
  fw::Assets<fw::Mesh> meshes;
  std::vector<fw::Handle<fw::Mesh>> handles;
  std::vector<const fw::Mesh*> pointers;
  std::vector<std::uint64_t> upload_bytes;  // beside `handles`, as the streaming lists keep them
  std::vector<PlainSize> plain;

  Fixture() {
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < MESHES; ++i) {
      const std::size_t vertices = 3 + rng() % 64;
      fw::Mesh m(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::MAIN_WORLD);
      m.insert_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(vertices)));
      m.insert_attribute(attr::NORMAL, fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(vertices)));
      m.insert_attribute(attr::UV_0, fw::VertexAttributeValues::float32x2(std::vector<fw::Vec2>(vertices)));
      m.insert_indices(fw::Indices::u32(std::vector<std::uint32_t>(vertices * 2, 0)));
      plain.push_back({vertices, 32, vertices * 2 * 4});
      upload_bytes.push_back(kelvo::game::uploads::upload_size(m));
      handles.push_back(meshes.add(std::move(m)));
    }
    for (const auto& h : handles) pointers.push_back(meshes.get(h));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Sizing the first `state.range(0)` meshes of a list as the admission
// does: from the sizes kept beside the handles.
void BM_UploadSize(benchmark::State& state) {
  Fixture& f = fixture();
  const std::span<const std::uint64_t> sizes(f.upload_bytes.data(), static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const std::uint64_t& bytes : sizes) {
      benchmark::DoNotOptimize(&bytes);
      total += bytes;
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_UploadSize)->Arg(1'000)->Arg(10'000);

// The same sizes read from the mesh records: 1,000 stay in cache between
// runs, 10,000 do not (one mesh record is a cache line away from the next).
void BM_UploadSizeFromRecords(benchmark::State& state) {
  Fixture& f = fixture();
  const std::span<const fw::Mesh* const> meshes(f.pointers.data(), static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const fw::Mesh* m : meshes) total += kelvo::game::uploads::upload_size(*m);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_UploadSizeFromRecords)->Arg(1'000)->Arg(10'000);

// Reference: the same sizes as plain numbers.
void BM_PlainSizes(benchmark::State& state) {
  Fixture& f = fixture();
  const std::span<const PlainSize> sizes(f.plain.data(), static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const PlainSize& p : sizes) {
      benchmark::DoNotOptimize(&p);
      total += p.vertices * p.stride + p.index_bytes;
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_PlainSizes)->Arg(1'000)->Arg(10'000);

// Admitting 10,000 small meshes over as many frames as the budget needs
// (usages restored between runs, outside the timing).
void BM_AdmitList10000(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& h : f.handles) f.meshes.get_mut_untracked(h.id())->asset_usage = fw::RenderAssetUsages::MAIN_WORLD;
    f.meshes.queued_events().clear();
    state.ResumeTiming();
    kelvo::game::uploads::StreamMeshBudget budget;
    std::size_t cursor = 0;
    while (!kelvo::game::uploads::admit_streamed_mesh(budget, f.meshes, f.handles, f.upload_bytes, cursor)) budget.admitted_bytes = 0;
    benchmark::DoNotOptimize(cursor);
  }
}
BENCHMARK(BM_AdmitList10000);

}  // namespace
