// Building one near, tier-3 chunk (the built-in table's fullest cell) against
// a plain loop that applies the same per-plant transform to the same
// vertices and indices: the chunk build should cost at most twice the loop.

#include <benchmark/benchmark.h>

#include <cmath>

#include "kelvo/game/vegetation/chunk_streaming.hpp"

namespace kelvo::game::vegetation {
namespace {

struct Fixture {
  VegetationField field;
  ChunkRequest request;
  Fixture() {
    field.instances = decode_plant_table(plant_table_bytes());
    field.plant_meshes = build_plain_meshes();
    field.dense_plant_meshes = build_dense_meshes();
    auto fullest = field.instances.begin();
    for (auto it = field.instances.begin(); it != field.instances.end(); ++it)
      if (it->second.size() > fullest->second.size()) fullest = it;
    request = {fullest->first.first, fullest->first.second, 1, 0, 0};
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_build_tier_3_chunk(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    ChunkMeshes m = build_chunk(f.field, f.request);
    benchmark::DoNotOptimize(m.bark.positions.data());
    benchmark::DoNotOptimize(m.leaves.positions.data());
  }
  state.counters["vertices"] = static_cast<double>(chunk_vertex_count(f.field, f.request));
}
BENCHMARK(BM_build_tier_3_chunk);

// The reference: the same meshes, one fixed rotation and scale, positions,
// normals and offset indices into plain vectors.
void BM_plain_transform_loop(benchmark::State& state) {
  const Fixture& f = fixture();
  const fw::Quat q{0.0f, std::sin(0.3f), 0.0f, std::cos(0.3f)};
  for (auto _ : state) {
    std::vector<fw::Vec3> positions, normals;
    std::vector<std::uint32_t> indices;
    for (const VegetationInstance& t : f.field.instances.at({f.request.x, f.request.z})) {
      const PlantMesh& m = f.field.plain_mesh(t.species, (t.hash >> 16) % VARIANTS, 0);
      const fw::Vec3 scale{t.width, t.height, t.width};
      for (const MeshStreams* s : {&m.wood, &m.leaves}) {
        const auto base = static_cast<std::uint32_t>(positions.size());
        for (const fw::Vec3& p : s->positions) positions.push_back(q * (scale * p) + fw::Vec3{t.x, t.y, t.z});
        for (const fw::Vec3& n : s->normals) normals.push_back(q * (n / scale).normalize());
        for (std::uint32_t i : s->indices) indices.push_back(i + base);
      }
    }
    benchmark::DoNotOptimize(positions.data());
    benchmark::DoNotOptimize(normals.data());
    benchmark::DoNotOptimize(indices.data());
  }
}
BENCHMARK(BM_plain_transform_loop);

}  // namespace
}  // namespace kelvo::game::vegetation
