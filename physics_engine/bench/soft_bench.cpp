// Soft-body foundations: nearest-cell search, the inside test, colouring,
// and the accessors' allocation-free reads. Each search figure has its
// brute-force reference in the same run; compare the ratios.

#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "../tests/soft_fixture.hpp"
#include "allocation_counter.hpp"
#include "kelvo/geometry/shape/tri_mesh.hpp"
#include "kelvo/physics/geometry/deformable_collider.hpp"
#include "kelvo/physics/soft/cell_tree.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"
#include "kelvo/physics/soft/soft_body_coloring.hpp"
#include "kelvo/physics/soft/vertex_geometry.hpp"

namespace kelvo::physics {
namespace {

// 5 · 16³ = 20,480 cells.
constexpr int BLOCK = 16;
// Each timed iteration runs the whole batch of 256 queries, so the reported time is per batch.
// SetItemsProcessed multiplies the iterations by QUERIES to give the rate per single query.
constexpr int QUERIES = 256;

// Input shared by the tree search and its brute-force reference. Both must see the same cells and
// query points, or their ratio means nothing.
struct CellScene {
  SoftBody body;
  std::vector<Vec3> positions;
  CellTree tree;
  std::vector<Vec3> queries;
};

// Built on the first call and kept for the process. Both callers fetch it ahead of their timed
// loop, so the tree build is never timed, and the fixed seed gives the same queries on every run.
const CellScene& cell_scene() {
  static const CellScene scene = [] {
    CellScene s;
    s.body = soft_test::tetrahedral_block(BLOCK, 10.f);
    // Positions are stored in particle order, because the particle indices held by the cells are
    // used to look them up when the tree is built.
    for (const SoftParticle& p : s.body.particles) s.positions.push_back(p.position);
    s.tree = CellTree::build(s.body.cells, s.positions);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1.f, 11.f);
    for (int i = 0; i < QUERIES; ++i) s.queries.push_back({u(rng), u(rng), u(rng)});
    return s;
  }();
  return scene;
}

void BM_FindNearestCell(benchmark::State& state) {
  const CellScene& s = cell_scene();
  // The largest float as distance limit means the search starts with no useful bound, just as
  // `best` does in the reference.
  for (auto _ : state)
    for (const Vec3 q : s.queries)
      benchmark::DoNotOptimize(find_nearest_cell(s.tree, q, std::numeric_limits<float>::max()));
  state.counters["cells"] = static_cast<double>(s.body.cells.size());
  state.SetItemsProcessed(state.iterations() * QUERIES);
}
BENCHMARK(BM_FindNearestCell)->Unit(benchmark::kMicrosecond);

void BM_FindNearestCellBruteForce(benchmark::State& state) {
  const CellScene& s = cell_scene();
  for (auto _ : state)
    for (const Vec3 q : s.queries) {
      float best = std::numeric_limits<float>::max();
      std::uint32_t cell = NO_INDEX;
      // Walks the cells through the tree's own storage, so c is the tree's numbering. The strict
      // comparison keeps the lowest index when two cells are equally near, as for a point on a
      // shared face; NO_INDEX stays if no distance is below the limit.
      for (std::uint32_t c = 0; c < s.tree.size(); ++c) {
        const auto& t = s.tree.tetrahedron(c);
        const float d = std::sqrt(point_tetrahedron_distance_squared(q, t[0], t[1], t[2], t[3]));
        if (d < best) {
          best = d;
          cell = c;
        }
      }
      benchmark::DoNotOptimize(cell);
    }
  state.SetItemsProcessed(state.iterations() * QUERIES);
}
BENCHMARK(BM_FindNearestCellBruteForce)->Unit(benchmark::kMicrosecond);

// A closed torus of 100 × 50 quads: 10,000 triangles.
SoftBody torus_body() {
  // The tube has radius 0.4 around a circle of radius 1, so r runs from 0.6 at the inner rim to
  // 1.4 at the outer one, and z stays within 0.4 of zero.
  constexpr int U = 100, V = 50;
  std::vector<Vec3> pts;
  for (int i = 0; i < U; ++i)
    for (int j = 0; j < V; ++j) {
      const float a = 2.f * std::numbers::pi_v<float> * float(i) / U;
      const float b = 2.f * std::numbers::pi_v<float> * float(j) / V;
      const float r = 1.f + 0.4f * std::cos(b);
      pts.push_back({r * std::cos(a), r * std::sin(a), 0.4f * std::sin(b)});
    }
  std::vector<MeshElement> tris;
  // Matches the order in which the points were pushed, i outside and j inside. The modulo joins
  // the last ring and column to the first without duplicate vertices: id(99, 49) is 4999 and
  // id(100, 50) is 0. Without it the surface would have a seam and not be closed.
  auto id = [](int i, int j) { return static_cast<std::uint32_t>((i % U) * V + (j % V)); };
  for (int i = 0; i < U; ++i)
    for (int j = 0; j < V; ++j) {
      // Both triangles share the diagonal from (i, j) to (i+1, j+1) and run along it in opposite
      // directions, so the winding is consistent. At i = j = 0 the normal points along +x, out of
      // the tube.
      tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  return soft_test::body_with_surface(pts, tris);
}

void BM_ContainsPoint(benchmark::State& state) {
  // Static because the benchmark library may call this function several times while it settles the
  // iteration count. The body must be initialised before the mesh, which is built from it, and is
  // passed again with each query.
  static const SoftBody body = torus_body();
  static const CollisionMesh mesh = CollisionMesh::from_own_surface(body, false, false);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f);
  std::vector<Vec3> qs;
  // The sampled box reaches 1.5 in x and y and 0.75 in z, a little past the torus on every side,
  // so it covers the tube, the hole and the space around them.
  for (int i = 0; i < 64; ++i) qs.push_back({u(rng), u(rng), 0.5f * u(rng)});
  std::uint64_t inside = 0;
  for (auto _ : state)
    for (const Vec3 q : qs) inside += mesh.contains_point(body, q) ? 1 : 0;
  benchmark::DoNotOptimize(inside);
  state.counters["triangles"] = static_cast<double>(mesh.faces.size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(qs.size()));
}
BENCHMARK(BM_ContainsPoint)->Unit(benchmark::kMicrosecond);

// 5 · 27³ = 98,415 cells and 1,585 edges: 100,000 elements.
void BM_ColourElements(benchmark::State& state) {
  SoftBody body = soft_test::tetrahedral_block(27);
  // Tops the body up with edges until cells and edges together reach the target. The edges form a
  // chain, (0, 1), (1, 2) and so on, so neighbouring edges share a particle instead of being
  // independent.
  for (std::uint32_t i = 0; body.cells.size() + body.edges.size() < 100000; ++i) {
    SoftBodyEdge e;
    e.particles = {i, i + 1};
    body.edges.push_back(e);
  }
  // The result is created and destroyed within each iteration, so the cost of its storage is part
  // of the measured time.
  for (auto _ : state) {
    const ColouringResult r = color_soft_constraints(body.particle_count(), body.edges, body.cells, body.bends);
    benchmark::DoNotOptimize(r);
  }
  state.counters["elements"] = static_cast<double>(body.cells.size() + body.edges.size());
}
BENCHMARK(BM_ColourElements)->Unit(benchmark::kMillisecond);

// Every accessor over every vertex of an embedded and a direct mesh; holds
// them to no allocation.
void BM_AccessorsAllocateNothing(benchmark::State& state) {
  const SoftBody body = soft_test::tetrahedral_block(4);
  std::vector<Vec3> pts, rest;
  for (const SoftParticle& p : body.particles) rest.push_back(p.rest_position);
  // The shift of 0.01 along x keeps the surface vertices from coinciding with the particles they
  // were copied from.
  for (std::size_t i = 0; i < body.particles.size(); ++i) pts.push_back(body.particles[i].position + Vec3{0.01f, 0, 0});
  const std::vector<MeshElement> tris{{0, 1, 2}};
  CollisionMesh embedded = *CollisionMesh::from_embedded_surface(pts, tris, body.cells, rest, false, false);
  // Parentheses matter here: (8, 3) is eight entries of value 3, binding all eight vertices to
  // particle 3, while braces would give the two entries 8 and 3. The eight rest positions match
  // that vertex count.
  const CollisionMesh direct = CollisionMesh::assemble(DirectBinding{std::vector<std::uint32_t>(8, 3)}, {{0, 1, 2}},
                                                       std::vector<Vec3>(8), body, false);
  // Called once before counting starts, so storage needed for a first snapshot is not charged to
  // the loop.
  embedded.refresh_position_snapshot(body.particles);
  const std::uint32_t feature[3] = {0, 1, 2};
  const float weights[3] = {0.2f, 0.3f, 0.5f};
  std::uint64_t allocations = 0;
  Vec3 sum;
  for (auto _ : state) {
    const std::uint64_t before = bench::allocation_count();
    // The cast gives both list elements the same pointer type; a braced list of a const and a
    // non-const pointer has no deducible element type and would not compile.
    for (const CollisionMesh* m : {static_cast<const CollisionMesh*>(&embedded), &direct})
      for (std::uint32_t v = 0; v < m->vertex_count(); ++v)
        sum += m->vertex_position(body, v) + m->vertex_rest_position(body, v) + m->vertex_velocity(body, v);
    sum += embedded.feature_particle_weights(body, feature, weights, {}).point;
    embedded.refresh_embedded_positions(body.cells, body.particles);
    embedded.refresh_position_snapshot(body.particles);
    // The counter covers the whole process, so only the difference across the calls is added.
    // Allocations made by the setup above stay out of it.
    allocations += bench::allocation_count() - before;
  }
  benchmark::DoNotOptimize(sum);
  state.counters["allocations"] = static_cast<double>(allocations);
  if (allocations != 0) state.SkipWithError("a collision-mesh accessor allocated");
}
BENCHMARK(BM_AccessorsAllocateNothing);

// A 10,082-triangle deformable collider over a 72 × 72 sheet of particles,
// bound directly. It is open, so its shape keeps no pseudo-normals (those
// are recomputed, with an accumulator per vertex, only for closed solid
// meshes).
constexpr std::uint32_t SHEET = 72;

// A sheet with the mesh bound to its particles and the shape built from that mesh. The pose is
// neither unrotated nor at the origin, so converting vertices to collider space does real
// arithmetic.
struct SheetScene {
  SoftBody body;
  CollisionMesh mesh;
  geometry::SharedShape shape;
  geometry::Isometry pose{geometry::Quat::from_axis_angle({0, 1, 0}, 0.3f), {1.f, 2.f, 3.f}};
};

// Particles come first, since the mesh is assembled against the body and the local vertices are
// then computed from mesh, pose and body. Vertex, particle and grid index all agree: z * SHEET +
// x.
SheetScene sheet_scene() {
  SheetScene s;
  std::vector<std::uint32_t> binding;
  for (std::uint32_t z = 0; z < SHEET; ++z)
    for (std::uint32_t x = 0; x < SHEET; ++x) {
      s.body.particles.push_back(soft_test::particle_at({0.05f * static_cast<float>(x), 0.f, 0.05f * static_cast<float>(z)}));
      binding.push_back(z * SHEET + x);
    }
  std::vector<MeshElement> faces;
  // Stops one short of the last row and column, as each quad reaches to the next. The first quad
  // gives {0, 72, 1} and {1, 72, 73}; the last has a = 5110 and ends at 5183, the last particle.
  // Both windings face +y.
  for (std::uint32_t z = 0; z + 1 < SHEET; ++z)
    for (std::uint32_t x = 0; x + 1 < SHEET; ++x) {
      const std::uint32_t a = z * SHEET + x;
      faces.push_back({a, a + SHEET, a + 1});
      faces.push_back({a + 1, a + SHEET, a + SHEET + 1});
    }
  std::vector<Vec3> inputs;
  for (const SoftParticle& p : s.body.particles) inputs.push_back(p.position);
  s.mesh = CollisionMesh::assemble(DirectBinding{std::move(binding)}, std::move(faces), std::move(inputs), s.body, false);
  std::vector<geometry::Point3> local;
  collider_local_vertices(0, s.mesh.vertex_count(), s.mesh, s.pose, s.body, local);
  s.shape = *deformable_collider_shape(std::move(local), s.mesh);
  return s;
}

// Each round the sheet waves a little, so every box changes.
void wave(SoftBody& body, int round) {
  // The phase runs from 0 to 0.99 and repeats every 100 rounds; round 150 gives 0.5. Height
  // depends on the column alone, so all rows move alike, by at most 0.02.
  const float t = 0.01f * static_cast<float>(round % 100);
  for (std::size_t i = 0; i < body.particles.size(); ++i)
    body.particles[i].position.y = 0.02f * std::sin(t + 0.1f * static_cast<float>(i % SHEET));
}

// The per-step path: vertices rewritten and the tree refitted in place.
// Held to allocating nothing once its scratch has grown.
void BM_TriMeshSyncInPlace(benchmark::State& state) {
  SheetScene s = sheet_scene();
  // The reference points into s.shape, so that shape must not be replaced while the loop uses it.
  geometry::TriMesh& tri = *s.shape.make_mut().as_mut<geometry::TriMesh>();
  std::vector<geometry::Point3> scratch;
  // This first sync grows the scratch vector outside the count; without it that growth would fail
  // the zero-allocation check.
  sync_deformable_trimesh_vertices(tri, s.mesh, s.pose, s.body, scratch);
  std::uint64_t allocations = 0;
  int round = 0;
  for (auto _ : state) {
    // The wave is inside the timed loop here and in the rebuild reference, so both times include
    // it, but it is left out of the allocation count.
    wave(s.body, ++round);
    const std::uint64_t before = bench::allocation_count();
    sync_deformable_trimesh_vertices(tri, s.mesh, s.pose, s.body, scratch);
    allocations += bench::allocation_count() - before;
    benchmark::DoNotOptimize(tri.vertices().data());
  }
  state.counters["triangles"] = static_cast<double>(tri.indices().size());
  state.counters["allocations"] = static_cast<double>(allocations);
  if (allocations != 0) state.SkipWithError("the in-place triangle-mesh sync allocated");
}
BENCHMARK(BM_TriMeshSyncInPlace)->Unit(benchmark::kMicrosecond);

// Reference: the rebuild path makes a new shape (vertices, triangles and
// tree) from the same mesh. The in-place sync should take at most a tenth
// of its time.
void BM_TriMeshRebuildReference(benchmark::State& state) {
  SheetScene s = sheet_scene();
  int round = 0;
  for (auto _ : state) {
    wave(s.body, ++round);
    // A fresh vector each round, because the rebuild takes it over by move. Its allocation
    // therefore belongs to the rebuild's cost.
    std::vector<geometry::Point3> local;
    collider_local_vertices(0, s.mesh.vertex_count(), s.mesh, s.pose, s.body, local);
    // The new shape is not stored back, so every round rebuilds from the same starting shape.
    std::optional<geometry::SharedShape> shape = rebuild_deformable_collider_shape(*s.shape, std::move(local), s.mesh);
    benchmark::DoNotOptimize(shape);
  }
}
BENCHMARK(BM_TriMeshRebuildReference)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::physics
