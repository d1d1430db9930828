#pragma once
// The ray-test mesh of one city-mesh part: a copy of its positions, its
// triangles (both lists in one block) and their bounds, shared by
// reference count between the asset, the ground and district records and
// the impact surfaces.
//
//   auto mesh = make_part_surface_mesh(positions, indices);   // null: nothing to hit
//   if (auto hit = mesh->cast_ray(origin, {0, -1, 0}, 1.15f)) height = origin.y - hit->distance;
//
// Threads: immutable after construction except for the triangle search
// structure, which the first query (or `build_search`) builds under the
// mesh's own lock; any number of threads may query at once. Once built,
// the structure is published with release and acquire ordering and a
// query takes it without the lock, then descends it (it never changes
// again).
//
// Cost: a box test, then a best-first descent of a bounding-volume tree over
// the triangles (O(log n) triangle tests for a typical ray). The first query
// pays the build, O(n log n) with one box per triangle.
//
// Failure: a lock left broken by a holder that failed mid-build makes every
// later query answer no hit (the structure may be half made).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "fw/core/mutex.hpp"
#include "fw/math/vec3.hpp"

namespace kelvo::geometry {
class Bvh;
}

namespace kelvo::game::impact_surfaces {

struct SurfaceRayHit {
  float distance = 0.0f;  // along the unit direction
  fw::Vec3 normal;        // the triangle's unit normal, on the side the ray starts from
};

struct SurfaceBounds {
  fw::Vec3 min;
  fw::Vec3 max;
};

class PartSurfaceMesh {
public:
  // `triangles` index `positions`; the caller has checked every index.
  PartSurfaceMesh(std::vector<fw::Vec3> positions, std::vector<std::array<std::uint32_t, 3>> triangles,
                  SurfaceBounds bounds);
  ~PartSurfaceMesh();
  PartSurfaceMesh(const PartSurfaceMesh&) = delete;
  PartSurfaceMesh& operator=(const PartSurfaceMesh&) = delete;

  std::span<const fw::Vec3> positions() const { return {positions_, position_count_}; }
  std::span<const std::array<std::uint32_t, 3>> triangles() const { return {triangles_, triangle_count_}; }
  const SurfaceBounds& bounds() const { return bounds_; }

  // The nearest triangle the ray crosses within `max_distance`, from either
  // side. Rays that miss the bounds within the distance are rejected first
  // (a ray starting inside the bounds never is). `direction` is unit length.
  std::optional<SurfaceRayHit> cast_ray(fw::Vec3 origin, fw::Vec3 direction, float max_distance) const;

  // Builds the search structure now (idempotent); false when the lock is
  // broken.
  bool build_search() const;
  bool search_built() const;

  // Runs `f` while holding the search lock. An exception escaping `f`
  // breaks the lock, as a failed build would (tests use this to check the
  // broken-lock answer).
  template <class F>
  void with_search_lock(F&& f) const {
    auto guard = search_.lock().ignore_poison();
    try {
      f();
    } catch (...) {
      // The lock breaks as this unwinds: later queries must not take the
      // structure unlocked either.
      ready_.store(nullptr, std::memory_order_release);
      throw;
    }
  }

  // Room for both lists, left for the maker to fill (only it can name
  // the key).
  class MakerKey {
    friend struct PartSurfaceMeshBuilder;
    friend class PartSurfaceMesh;
    MakerKey() = default;
  };
  PartSurfaceMesh(MakerKey, std::size_t position_count, std::size_t triangle_count, SurfaceBounds bounds);

private:
  friend struct PartSurfaceMeshBuilder;
  struct Search;
  const Search* search() const;

  // Positions, then triangles, in one block: a part's ray mesh costs one
  // allocation for its lists, and neither is cleared before it is filled.
  std::unique_ptr<std::byte[]> storage_;
  fw::Vec3* positions_ = nullptr;
  std::array<std::uint32_t, 3>* triangles_ = nullptr;
  std::size_t position_count_ = 0;
  std::size_t triangle_count_ = 0;
  SurfaceBounds bounds_;
  mutable fw::Mutex<std::unique_ptr<Search>> search_;
  // The finished structure once built, null before and once the lock broke.
  mutable std::atomic<const Search*> ready_{nullptr};
};

// The part's ray-test mesh from its positions and index list (consecutive
// triples): null when there is no whole triangle, an index is out of range
// or a bound is not finite.
std::shared_ptr<const PartSurfaceMesh> make_part_surface_mesh(std::span<const fw::Vec3> positions,
                                                               std::span<const std::uint32_t> indices);
// The same from a 16-bit index list, read as it is stored.
std::shared_ptr<const PartSurfaceMesh> make_part_surface_mesh(std::span<const fw::Vec3> positions,
                                                               std::span<const std::uint16_t> indices);
// The same with the positions' bounds already taken by the caller (a
// decoder that saw every position on its way): they must be what one pass
// of `v < lo ? v : lo` (and `v > hi ? v : hi`) from the infinities gives,
// so the mesh equals the one built above; non-finite bounds give null.
std::shared_ptr<const PartSurfaceMesh> make_part_surface_mesh(std::span<const fw::Vec3> positions,
                                                               std::span<const std::uint32_t> indices,
                                                               const SurfaceBounds& bounds);
std::shared_ptr<const PartSurfaceMesh> make_part_surface_mesh(std::span<const fw::Vec3> positions,
                                                               std::span<const std::uint16_t> indices,
                                                               const SurfaceBounds& bounds);

}  // namespace kelvo::game::impact_surfaces
