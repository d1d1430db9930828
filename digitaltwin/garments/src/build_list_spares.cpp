#include "build_list_spares.hpp"

#include <utility>

namespace kelvo::garments::detail {

namespace {

// Caps in elements: room for a garment of 64 Ki vertices (the largest mesh
// with 16-bit indices) and its triangles; a larger list is not kept.
constexpr std::size_t VERTEX_CAP = std::size_t{1} << 16;
constexpr std::size_t INDEX_CAP = 6 * VERTEX_CAP;
constexpr std::size_t RECORD_CAP = std::size_t{1} << 14;

struct BuildListSpares {
  std::vector<float> sway, sway_aux;
  std::vector<std::uint32_t> indices;
  std::vector<GarmentPart> parts;
  std::vector<WeldPair> welds;
  std::vector<SeamPair> seams;
  SeamNormalScratch seam_normals;

  BuildListSpares() noexcept;
  ~BuildListSpares();
  BuildListSpares(const BuildListSpares&) = delete;
  BuildListSpares& operator=(const BuildListSpares&) = delete;
};

// Trivially destructible, so it can still be read while the thread's other
// objects are destroyed: a builder destroyed after the store (a static one at
// program exit) must not touch it.
thread_local bool spares_alive = false;

BuildListSpares::BuildListSpares() noexcept { spares_alive = true; }
BuildListSpares::~BuildListSpares() { spares_alive = false; }

BuildListSpares& spares() {
  thread_local BuildListSpares store;
  return store;
}

// Keeps the larger storage of `spare` and `used` (emptied) in `spare`.
template <class T>
void keep(std::vector<T>& spare, std::vector<T>& used, std::size_t cap) noexcept {
  if (used.capacity() <= spare.capacity() || used.capacity() > cap) return;
  used.clear();
  spare.swap(used);
}

}  // namespace

void take_spare_build_lists(GarmentMeshBuilder& b) noexcept {
  BuildListSpares& s = spares();
  b.sway.swap(s.sway);
  b.sway_aux.swap(s.sway_aux);
  b.indices.swap(s.indices);
  b.parts.swap(s.parts);
  b.welds.swap(s.welds);
  b.seams.swap(s.seams);
}

void give_back_build_lists(GarmentMeshBuilder& b) noexcept {
  if (!spares_alive) return;
  BuildListSpares& s = spares();
  keep(s.sway, b.sway, VERTEX_CAP);
  keep(s.sway_aux, b.sway_aux, VERTEX_CAP);
  keep(s.indices, b.indices, INDEX_CAP);
  keep(s.parts, b.parts, RECORD_CAP);
  keep(s.welds, b.welds, RECORD_CAP);
  keep(s.seams, b.seams, RECORD_CAP);
}

SeamNormalScratch& seam_normal_scratch(std::size_t vertices) {
  SeamNormalScratch& s = spares().seam_normals;
  s.sums.assign(vertices, fw::Vec3{0.0f, 0.0f, 0.0f});
  s.on_seam.assign(vertices, 0);
  return s;
}

void trim_seam_normal_scratch(SeamNormalScratch& s) noexcept {
  if (s.sums.capacity() > VERTEX_CAP) std::vector<fw::Vec3>().swap(s.sums);
  if (s.on_seam.capacity() > VERTEX_CAP) std::vector<std::uint8_t>().swap(s.on_seam);
}

}  // namespace kelvo::garments::detail
