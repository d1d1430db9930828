// Denting a 20,000-vertex body with four dents against a plain loop of the
// same three dent offsets per vertex (the vertex and its two normal
// samples), in the same run. The body pays for its copy of the mesh and
// the new attributes on top of the offsets; the goal is at most 1.3 times
// the plain loop.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "fw/scene/vertex_attribute_values.hpp"
#include "kelvo/game/vehicle/body_panels.hpp"
#include "kelvo/game/vehicle/car_collision.hpp"

namespace {

using kelvo::game::vehicle::Dent;
constexpr std::size_t VERTICES = 20'000;

struct Body {
  fw::Mesh mesh;
  std::vector<fw::Vec3> positions;
  std::array<Dent, 4> dents{};
  Body() {
    std::vector<fw::Vec3> normals;
    std::vector<std::uint32_t> indices;
    // A 200 x 100 sheet bent over a car-sized box.
    for (std::size_t i = 0; i < VERTICES; ++i) {
      const float u = static_cast<float>(i % 200) / 199.0f, v = static_cast<float>(i / 200) / 99.0f;
      positions.push_back({(u - 0.5f) * 1.8f, 0.4f + 0.5f * std::sin(v * 3.1f), (v - 0.5f) * 4.4f});
      normals.push_back(fw::Vec3{0.0f, std::cos(v * 3.1f), 0.3f}.normalize());
    }
    for (std::uint32_t r = 0; r + 1 < 100; ++r)
      for (std::uint32_t c = 0; c + 1 < 200; ++c) {
        const std::uint32_t a = r * 200 + c;
        indices.insert(indices.end(), {a, a + 1, a + 201, a, a + 201, a + 200});
      }
    mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(positions));
    mesh.insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::move(normals)));
    mesh.insert_indices(fw::Indices::u32(std::move(indices)));
    dents[0] = {{0.0f, 0.6f, 2.0f}, {0.0f, -0.1f, -0.3f}, {0.7f, 0.5f, 0.6f}, 0.8f};
    dents[1] = {{0.0f, 0.6f, -2.0f}, {0.0f, -0.1f, 0.3f}, {0.7f, 0.5f, 0.6f}, 0.6f};
    dents[2] = {{0.9f, 0.6f, 0.0f}, {-0.3f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.9f}, 0.5f};
    dents[3] = {{-0.9f, 0.6f, 0.0f}, {0.3f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.9f}, 0.7f};
  }
};

Body& body() {
  static Body b;
  return b;
}

void BM_DeformBody(benchmark::State& state) {
  Body& b = body();
  for (auto _ : state) {
    kelvo::game::vehicle::DentedMesh d = kelvo::game::vehicle::dent_mesh(b.mesh, b.dents);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DeformBody);

// The reference: three dent offsets per vertex, summed so nothing is
// dropped.
void BM_PlainDentOffsets(benchmark::State& state) {
  Body& b = body();
  for (auto _ : state) {
    fw::Vec3 sum{};
    for (const fw::Vec3& p : b.positions) {
      sum = sum + kelvo::game::vehicle::dent_offset(b.dents, p);
      sum = sum + kelvo::game::vehicle::dent_offset(b.dents, p + fw::Vec3{0.008f, 0.0f, 0.0f});
      sum = sum + kelvo::game::vehicle::dent_offset(b.dents, p + fw::Vec3{0.0f, 0.008f, 0.0f});
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PlainDentOffsets);

}  // namespace
