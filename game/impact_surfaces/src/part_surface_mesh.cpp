#include "kelvo/game/impact_surfaces/part_surface_mesh.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "kelvo/geometry/bounding/aabb.hpp"
#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/game/render_assets/position_bounds.hpp"

namespace kelvo::game::impact_surfaces {
namespace {

namespace g = kelvo::geometry;

g::Vec3 to_g(fw::Vec3 v) { return {v.x, v.y, v.z}; }

g::Aabb to_box(const SurfaceBounds& b) { return {to_g(b.min), to_g(b.max)}; }

struct TriangleHit {
  float t;
  fw::Vec3 normal;
};

// Möller-Trumbore without face culling: the crossing distance of the ray
// with the triangle within [0, max_t], and the unit normal on the origin's
// side. Degenerate triangles (no area, no unit normal) are never hit.
std::optional<TriangleHit> cross_triangle(fw::Vec3 o, fw::Vec3 d, fw::Vec3 a, fw::Vec3 b, fw::Vec3 c, float max_t) {
  const fw::Vec3 e1 = b - a, e2 = c - a;
  const fw::Vec3 p = d.cross(e2);
  const float det = e1.dot(p);
  if (det == 0.0f || !std::isfinite(det)) return std::nullopt;
  const float inv = 1.0f / det;
  const fw::Vec3 s = o - a;
  const float u = s.dot(p) * inv;
  if (!(u >= 0.0f && u <= 1.0f)) return std::nullopt;
  const fw::Vec3 q = s.cross(e1);
  const float v = d.dot(q) * inv;
  if (!(v >= 0.0f && u + v <= 1.0f)) return std::nullopt;
  const float t = e2.dot(q) * inv;
  if (!(t >= 0.0f && t <= max_t)) return std::nullopt;
  const fw::Vec3 n = e1.cross(e2);
  const float len = std::sqrt(n.dot(n));
  if (!(len > 0.0f) || !std::isfinite(len)) return std::nullopt;
  fw::Vec3 unit = n / len;
  // Toward the side of the plane the ray starts on.
  if (unit.dot(s) < 0.0f) unit = -unit;
  return TriangleHit{t, unit};
}

}  // namespace

struct PartSurfaceMesh::Search {
  g::Bvh tree;
};

// The maker's access to a new mesh's lists, which nothing else writes.
struct PartSurfaceMeshBuilder {
  static std::shared_ptr<PartSurfaceMesh> make(std::size_t positions, std::size_t triangles,
                                               const SurfaceBounds& bounds) {
    return std::make_shared<PartSurfaceMesh>(PartSurfaceMesh::MakerKey(), positions, triangles, bounds);
  }
  static fw::Vec3* position_values(PartSurfaceMesh& m) { return m.positions_; }
  static std::uint32_t* triangle_values(PartSurfaceMesh& m) { return reinterpret_cast<std::uint32_t*>(m.triangles_); }
};

PartSurfaceMesh::PartSurfaceMesh(MakerKey, std::size_t position_count, std::size_t triangle_count,
                                 SurfaceBounds bounds)
    : storage_(std::make_unique_for_overwrite<std::byte[]>(position_count * sizeof(fw::Vec3) +
                                                           triangle_count * sizeof(std::array<std::uint32_t, 3>))),
      position_count_(position_count),
      triangle_count_(triangle_count),
      bounds_(bounds) {
  static_assert(std::is_trivially_copyable_v<fw::Vec3> && alignof(fw::Vec3) == alignof(std::uint32_t));
  // Both element types live as their bytes: copies into the block create
  // them (the new block is aligned for either).
  positions_ = reinterpret_cast<fw::Vec3*>(storage_.get());
  triangles_ = reinterpret_cast<std::array<std::uint32_t, 3>*>(storage_.get() + position_count * sizeof(fw::Vec3));
}

PartSurfaceMesh::PartSurfaceMesh(std::vector<fw::Vec3> positions, std::vector<std::array<std::uint32_t, 3>> triangles,
                                 SurfaceBounds bounds)
    : PartSurfaceMesh(MakerKey(), positions.size(), triangles.size(), bounds) {
  if (!positions.empty()) std::memcpy(positions_, positions.data(), positions.size() * sizeof(fw::Vec3));
  if (!triangles.empty()) std::memcpy(triangles_, triangles.data(), triangles.size() * sizeof(triangles[0]));
}

PartSurfaceMesh::~PartSurfaceMesh() = default;

const PartSurfaceMesh::Search* PartSurfaceMesh::search() const {
  // A ground probe asks several meshes per query: the lock, its poison
  // check and the exception count it reads cost more than the box test.
  if (const Search* built = ready_.load(std::memory_order_acquire)) return built;
  auto locked = search_.lock();
  if (locked.is_poisoned()) return nullptr;
  auto guard = std::move(locked).ignore_poison();
  if (!*guard) {
    std::vector<g::BvhLeafBox> leaves;
    leaves.reserve(triangle_count_);
    for (std::uint32_t i = 0; i < triangle_count_; ++i) {
      const auto& t = triangles_[i];
      g::Aabb box = g::Aabb::invalid();
      for (std::uint32_t v : t) box.take_point(to_g(positions_[v]));
      leaves.push_back({i, box});
    }
    *guard = std::make_unique<Search>(Search{g::Bvh::from_leaves(std::move(leaves))});
  }
  ready_.store(guard->get(), std::memory_order_release);
  return guard->get();
}

bool PartSurfaceMesh::build_search() const { return search() != nullptr; }

bool PartSurfaceMesh::search_built() const {
  auto locked = search_.lock();
  if (locked.is_poisoned()) return false;
  return *std::move(locked).ignore_poison() != nullptr;
}

namespace {

// The slab test of a ray pointing straight down, (±0, -1, ±0): what
// PreparedRay::cast answers for it, with the same operations on the one
// axis it divides along, and without its per-axis branches and the
// reciprocals, which cost a ground probe more than its triangle tests.
struct DownwardRay {
  g::Point3 origin;
  std::optional<float> cast(const g::Aabb& b, float max_t) const {
    if (origin.x < b.mins.x || origin.x > b.maxs.x || origin.z < b.mins.z || origin.z > b.maxs.z)
      return std::nullopt;
    float t1 = (b.mins.y - origin.y) * -1.0f;
    float t2 = (b.maxs.y - origin.y) * -1.0f;
    if (t1 > t2) std::swap(t1, t2);
    float tmin = 0.0f, tmax = max_t;
    if (t1 > tmin) tmin = t1;
    if (t2 < tmax) tmax = t2;
    if (!(tmin <= tmax)) return std::nullopt;
    return tmin;
  }
};

bool straight_down(fw::Vec3 d) { return d.x == 0.0f && d.z == 0.0f && d.y == -1.0f; }

// std::nextafter(d, INFINITY) for a d of at least zero (either zero,
// finite or infinite), without the library call every ray paid for.
float next_up(float d) {
  if (d == 0.0f) return std::numeric_limits<float>::denorm_min();
  if (std::isinf(d)) return d;
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(d) + 1u);
}

}  // namespace

namespace {

// The nearest crossing within `max_distance` among the triangles whose
// boxes the ray enters, best first. Kept out of line: its search frontier
// makes a large stack frame, which most calls (a probe asks every part,
// and most parts' bounds are missed) would otherwise set up for nothing.
template <class BoxRay>
[[gnu::noinline]] std::optional<SurfaceRayHit> nearest_crossing(const g::Bvh& tree,
                                                                std::span<const std::array<std::uint32_t, 3>> triangles,
                                                                std::span<const fw::Vec3> positions,
                                                                const BoxRay& boxes, fw::Vec3 origin,
                                                                fw::Vec3 direction, float max_distance) {
  std::optional<SurfaceRayHit> best;
  const float limit = next_up(max_distance);  // the search keeps costs strictly below this
  tree.traverse_best_first(
      limit, [&](const g::Aabb& box) { return boxes.cast(box, max_distance); },
      [&](std::uint32_t leaf, float best_t) -> std::optional<float> {
        const auto& t = triangles[leaf];
        auto hit = cross_triangle(origin, direction, positions[t[0]], positions[t[1]], positions[t[2]], max_distance);
        if (!hit || !(hit->t < best_t)) return std::nullopt;
        best = SurfaceRayHit{hit->t, hit->normal};
        return hit->t;
      });
  return best;
}

}  // namespace

std::optional<SurfaceRayHit> PartSurfaceMesh::cast_ray(fw::Vec3 origin, fw::Vec3 direction, float max_distance) const {
  const auto cast = [&](const auto& boxes) -> std::optional<SurfaceRayHit> {
    if (!(max_distance >= 0.0f) || !boxes.cast(to_box(bounds_), max_distance)) return std::nullopt;
    const Search* s = search();
    if (s == nullptr) return std::nullopt;
    return nearest_crossing(s->tree, triangles(), positions(), boxes, origin, direction, max_distance);
  };
  // Ground probes all point down: their box tests take the short path,
  // which answers exactly what the general one does.
  if (straight_down(direction)) return cast(DownwardRay{to_g(origin)});
  return cast(g::PreparedRay(g::Ray{to_g(origin), to_g(direction)}));
}

namespace {

// The bounds of finite positions; false when any coordinate is not finite.
bool finite_bounds(std::span<const fw::Vec3> positions, SurfaceBounds& bounds) {
  render_assets::PositionBounds box;
  if (!render_assets::finite_position_bounds(positions, box)) return false;
  bounds = SurfaceBounds{box.min, box.max};
  return true;
}

// The mesh over positions whose bounds are known and finite. Both lists
// are written straight into the mesh's block: the positions as one copy,
// the indices widened (or copied, for a 32-bit list) with their largest
// found in the same flat pass, which the compiler turns into vector code.
// A list with an index out of range frees the block again.
template <class Index>
std::shared_ptr<const PartSurfaceMesh> make_surface_within(std::span<const fw::Vec3> positions,
                                                           std::span<const Index> indices, const SurfaceBounds& bounds) {
  using Triangle = std::array<std::uint32_t, 3>;
  static_assert(sizeof(Triangle) == 3 * sizeof(std::uint32_t) && std::is_trivial_v<Triangle>);
  const std::size_t count = indices.size() / 3;
  const std::span<const Index> whole = indices.first(3 * count);
  auto mesh = PartSurfaceMeshBuilder::make(positions.size(), count, bounds);
  std::uint32_t* out = PartSurfaceMeshBuilder::triangle_values(*mesh);
  const Index* in = whole.data();
  Index largest = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    out[i] = in[i];
    largest = std::max(largest, in[i]);
  }
  if (largest >= positions.size()) return nullptr;
  std::memcpy(PartSurfaceMeshBuilder::position_values(*mesh), positions.data(), positions.size_bytes());
  return mesh;
}

template <class Index>
std::shared_ptr<const PartSurfaceMesh> make_surface(std::span<const fw::Vec3> positions,
                                                    std::span<const Index> indices) {
  if (indices.size() / 3 == 0) return nullptr;
  SurfaceBounds bounds;
  if (!finite_bounds(positions, bounds) || positions.empty()) return nullptr;
  return make_surface_within(positions, indices, bounds);
}

// Bounds given by the caller must still be finite.
bool finite_box(const SurfaceBounds& b) {
  return std::isfinite(b.min.x) && std::isfinite(b.min.y) && std::isfinite(b.min.z) && std::isfinite(b.max.x) &&
         std::isfinite(b.max.y) && std::isfinite(b.max.z);
}

template <class Index>
std::shared_ptr<const PartSurfaceMesh> make_surface(std::span<const fw::Vec3> positions,
                                                    std::span<const Index> indices, const SurfaceBounds& bounds) {
  if (indices.size() / 3 == 0 || positions.empty() || !finite_box(bounds)) return nullptr;
  return make_surface_within(positions, indices, bounds);
}

}  // namespace

std::shared_ptr<const PartSurfaceMesh> make_part_surface_mesh(std::span<const fw::Vec3> positions,
                                                               std::span<const std::uint32_t> indices) {
  return make_surface(positions, indices);
}

std::shared_ptr<const PartSurfaceMesh> make_part_surface_mesh(std::span<const fw::Vec3> positions,
                                                               std::span<const std::uint16_t> indices) {
  return make_surface(positions, indices);
}

std::shared_ptr<const PartSurfaceMesh> make_part_surface_mesh(std::span<const fw::Vec3> positions,
                                                               std::span<const std::uint32_t> indices,
                                                               const SurfaceBounds& bounds) {
  return make_surface(positions, indices, bounds);
}

std::shared_ptr<const PartSurfaceMesh> make_part_surface_mesh(std::span<const fw::Vec3> positions,
                                                               std::span<const std::uint16_t> indices,
                                                               const SurfaceBounds& bounds) {
  return make_surface(positions, indices, bounds);
}

}  // namespace kelvo::game::impact_surfaces
