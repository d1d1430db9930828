// The vertex and edge passes between two soft meshes of 2,048 faces each
// against a brute-force search over every vertex–face and edge–edge pair,
// in the same run, with the same contacts: the vertices that get a
// candidate (and their best gaps) and the edge pairs accepted. The passes
// should be at least 20 times faster.
//
// Scene: two subdivided octahedra of radius 1 (1,026 vertices, 3,072
// edges each), their centres 2.05 apart along x, skins 2 cm, prediction
// 10 cm, edge speculation on so the closed meshes get an edge block.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "../tests/soft_contact_fixture.hpp"
#include "kelvo/geometry/query/closest_points.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_passes.hpp"

namespace kelvo::physics {
namespace {

constexpr float SKIN = 0.02f;
constexpr float PREDICTION = 0.1f;
constexpr double GOAL = 20.0;

// An octahedron subdivided `levels` times onto the unit sphere.
std::pair<std::vector<Vec3>, std::vector<MeshElement>> sphere(int levels, Vec3 centre) {
  std::vector<Vec3> pts = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  std::vector<MeshElement> tris = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  for (int l = 0; l < levels; ++l) {
    std::vector<MeshElement> next;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> mids;  // (edge key, vertex)
    const auto mid = [&](std::uint32_t a, std::uint32_t b) {
      const std::uint64_t key = (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
      for (const auto& [k, v] : mids)
        if (k == key) return v;
      const std::uint32_t v = static_cast<std::uint32_t>(pts.size());
      pts.push_back(normalize(pts[a] + pts[b]));
      mids.emplace_back(key, v);
      return v;
    };
    for (const MeshElement& t : tris) {
      const std::uint32_t ab = mid(t[0], t[1]), bc = mid(t[1], t[2]), ca = mid(t[2], t[0]);
      next.push_back({t[0], ab, ca});
      next.push_back({ab, t[1], bc});
      next.push_back({ca, bc, t[2]});
      next.push_back({ab, bc, ca});
    }
    tris = std::move(next);
  }
  for (Vec3& p : pts) p = centre + p;
  return {pts, tris};
}

struct PassScene {
  std::unique_ptr<soft_test::SoftSide> a, b;
  IntegrationParameters params = soft_test::pass_params(PREDICTION);
  PassScene() {
    params.soft_bodies.recovery.edge_speculation = true;
    const auto [ap, at] = sphere(4, {0.f, 0.f, 0.f});
    const auto [bp, bt] = sphere(4, {2.05f, 0.03f, 0.02f});
    a = soft_test::make_side(ap, at, 1, SKIN, false);
    b = soft_test::make_side(bp, bt, 2, SKIN, false);
  }
};

// What both searches report: per direction the vertices with a candidate
// and their best gaps, and the accepted edge pairs (first edge, second
// edge) with their gaps.
struct Found {
  std::vector<std::pair<std::uint32_t, float>> vertices[2];
  std::vector<std::pair<std::uint64_t, float>> edges;
};

struct Passes {
  SoftContactManifold manifolds[2];
  SoftEdgeContacts edges;
  soft_contacts::SoftPassScratch scratch;
  void run(const PassScene& s) {
    const SoftPairContext context{nullptr, &s.params, 1.f / 60.f};
    soft_contacts::vertex_pass(manifolds[0], s.a->side(), s.b->side(), nullptr, false, context, scratch);
    soft_contacts::vertex_pass(manifolds[1], s.b->side(), s.a->side(), nullptr, false, context, scratch);
    soft_contacts::edge_contact_pass(edges, s.a->side(), s.b->side(), nullptr, false, context, scratch);
  }
  Found found() const {
    Found f;
    for (int d = 0; d < 2; ++d)
      for (const SoftVertexContactGroup& g : manifolds[d].vertex_groups) {
        float best = std::numeric_limits<float>::max();
        for (std::uint32_t i = g.first; i < g.end; ++i) best = std::min(best, manifolds[d].vertex_contacts[i].gap);
        f.vertices[d].emplace_back(g.vertex, best);
      }
    for (const SoftEdgeContact& c : edges.contacts)
      f.edges.emplace_back((static_cast<std::uint64_t>(c.first_edge) << 32) | c.second_edge, c.gap);
    std::sort(f.edges.begin(), f.edges.end());
    return f;
  }
};

// Every vertex against every face: the nearest face point, a candidate
// when it lies within the query margin and its gap below the prediction
// distance (the vertex pass's acceptance, without its tree).
std::vector<std::pair<std::uint32_t, float>> brute_vertices(const soft_test::SoftSide& face, const soft_test::SoftSide& vertex) {
  std::vector<std::pair<std::uint32_t, float>> out;
  const float margin = 2.f * SKIN + PREDICTION;
  const std::vector<Vec3>& fp = face.mesh.position_snapshot;
  for (std::uint32_t v = 0; v < vertex.mesh.vertex_count(); ++v) {
    const Vec3 p = vertex.mesh.position_snapshot[v];
    float best = std::numeric_limits<float>::max();
    for (const MeshElement& t : face.mesh.faces) {
      const geometry::Triangle tri{fp[t[0]], fp[t[1]], fp[t[2]]};
      best = std::min(best, distance(geometry::project_point_on_triangle(tri, p).point, p));
    }
    if (best < margin && best - 2.f * SKIN < PREDICTION && best >= 1e-6f) out.emplace_back(v, best - 2.f * SKIN);
  }
  return out;
}

// Every edge of one mesh against every edge of the other: closest points
// strictly inside both, not near parallel, within the margin and the gap
// below the prediction distance (the edge pass's rule for bodies at rest
// that do not cross).
std::vector<std::pair<std::uint64_t, float>> brute_edges(const soft_test::SoftSide& a, const soft_test::SoftSide& b) {
  std::vector<std::pair<std::uint64_t, float>> out;
  const float margin = PREDICTION + 2.f * SKIN;
  const std::vector<Vec3>& ap = a.mesh.position_snapshot;
  const std::vector<Vec3>& bp = b.mesh.position_snapshot;
  for (std::uint32_t i = 0; i < a.mesh.edge_first_face.size(); ++i) {
    const std::array<std::uint32_t, 2> va = a.mesh.edge_vertices(i);
    const Vec3 a0 = ap[va[0]], a1 = ap[va[1]];
    for (std::uint32_t j = 0; j < b.mesh.edge_first_face.size(); ++j) {
      const std::array<std::uint32_t, 2> vb = b.mesh.edge_vertices(j);
      const Vec3 b0 = bp[vb[0]], b1 = bp[vb[1]];
      const Vec3 da = a1 - a0, db = b1 - b0;
      if (!(norm_squared(cross(da, db)) >= 0.01f * norm_squared(da) * norm_squared(db))) continue;
      const geometry::SegmentSegmentClosest cp = geometry::closest_points_segment_segment({a0, a1}, {b0, b1});
      if (!(cp.s > 0.f && cp.s < 1.f && cp.t > 0.f && cp.t < 1.f)) continue;
      const float d = norm(cp.p1 - cp.p2);
      if (!(d < margin && d >= 1e-6f) || !(d - 2.f * SKIN < PREDICTION)) continue;
      out.emplace_back((static_cast<std::uint64_t>(i) << 32) | j, d - 2.f * SKIN);
    }
  }
  return out;
}

Found brute_force(const PassScene& s) {
  Found f;
  f.vertices[0] = brute_vertices(*s.a, *s.b);
  f.vertices[1] = brute_vertices(*s.b, *s.a);
  f.edges = brute_edges(*s.a, *s.b);
  return f;
}

// The same vertices and edge pairs, gaps within 1e-5.
bool same(const Found& x, const Found& y) {
  const auto close = [](const auto& p, const auto& q) {
    if (p.size() != q.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (p[i].first != q[i].first || std::fabs(p[i].second - q[i].second) > 1e-5f) return false;
    return true;
  };
  return close(x.vertices[0], y.vertices[0]) && close(x.vertices[1], y.vertices[1]) && close(x.edges, y.edges);
}

template <class F>
double best_ms(int rounds, F&& f) {
  double best = std::numeric_limits<double>::max();
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void BM_SoftContactPassesAgainstBruteForce(benchmark::State& state) {
  const PassScene scene;
  Passes passes;
  for (auto _ : state) {
    const double pass_ms = best_ms(50, [&] { passes.run(scene); });
    Found brute;
    const double brute_ms = best_ms(3, [&] { brute = brute_force(scene); });
    const Found ours = passes.found();
    if (!same(ours, brute)) state.SkipWithError("the passes and the brute-force search found different contacts");
    const double ratio = pass_ms > 0.0 ? brute_ms / pass_ms : 0.0;
    state.counters["brute_over_passes"] = ratio;
    state.counters["vertex_contacts"] = static_cast<double>(ours.vertices[0].size() + ours.vertices[1].size());
    state.counters["edge_contacts"] = static_cast<double>(ours.edges.size());
    std::printf("soft contact passes, 2 x %zu faces: vertex and edge passes %.3f ms, brute force %.1f ms, %.0fx "
                "(goal >= %.0fx)%s; %zu + %zu vertices, %zu edge pairs, the same in both\n",
                scene.a->mesh.faces.size(), pass_ms, brute_ms, ratio, GOAL, ratio >= GOAL ? "" : " -- goal missed",
                ours.vertices[0].size(), ours.vertices[1].size(), ours.edges.size());
  }
}
BENCHMARK(BM_SoftContactPassesAgainstBruteForce)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::physics
