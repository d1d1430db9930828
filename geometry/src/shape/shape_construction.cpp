/*
 * Builds shapes, checks their input and keeps their search trees in step with their geometry.
 * Sizes of primitives go through size_error, whose answer the try_make functions return to the
 * caller and the make functions turn into a fatal error. Compounds, meshes, polylines, height
 * fields and voxels give each element a box and build a Bvh from them, with the element's index as
 * the leaf's. Meshes and polylines can later move their vertices, which refits that tree while the
 * connectivity stays as it was.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <utility>

#include "fw/core/fatal.hpp"
#include "fw/core/text.hpp"
#include "kelvo/geometry/shape/shape.hpp"

namespace kelvo::geometry {

SharedShape::SharedShape(Shape shape) : ptr_(std::make_shared<Shape>(std::move(shape))) {}

// Copy on write: while other holders share the shape, this one first takes a copy of its own, so
// the others never see the change. References obtained earlier through this holder then still
// refer to the old shape.
Shape& SharedShape::make_mut() {
  if (ptr_ == nullptr) fw::fatal("Mutable access to a null shared shape.");
  if (ptr_.use_count() > 1) ptr_ = std::make_shared<Shape>(*ptr_);
  return *ptr_;
}

// For a bad ball this reads "radius must be finite and non-negative, got " followed by the value.
std::string to_string(const ShapeError& e) {
  std::string out = e.field + " must be " + e.expected + ", got ";
  fw::write_float_display(out, e.value);
  return out;
}

std::ostream& operator<<(std::ostream& os, const ShapeError& e) { return os << to_string(e); }

namespace {

constexpr const char* NON_NEGATIVE = "finite and non-negative";
constexpr const char* POSITIVE = "finite and positive";

// Zero is accepted, so a ball may shrink to a point and a cuboid to a plate. NaN and infinity fail
// the first test.
std::optional<ShapeError> check_size(const char* field, float value) {
  if (std::isfinite(value) && value >= 0.f) return std::nullopt;
  return ShapeError{field, value, NON_NEGATIVE};
}

std::optional<ShapeError> check_coordinate(const char* field, float value) {
  if (std::isfinite(value)) return std::nullopt;
  return ShapeError{field, value, "finite"};
}

// The same checks for three components, named field.x, .y and .z.
template <class Check>
std::optional<ShapeError> check_vec(const char* (&names)[3], Vec3 v, Check&& check) {
  // Stops at the first component that fails, so only one error is reported even if several are
  // bad.
  for (int k = 0; k < 3; ++k)
    if (auto e = check(names[k], v[k])) return e;
  return std::nullopt;
}

// Primitives made by the program itself: a refused size is a bug here.
template <class S>
const S& checked(const S& s) {
  // The Shape constructors for primitives run this while initialising v_, so no Shape built by
  // them holds a refused size.
  if (const auto e = size_error(s)) fw::fatal(to_string(*e));
  return s;
}

template <class S>
fw::Expected<SharedShape, ShapeError> try_make(const S& s) {
  // Checking here first turns a bad size into a returned error. The Shape constructor repeats the
  // check, where the same failure would be fatal.
  if (auto e = size_error(s)) return fw::unexpected(std::move(*e));
  return SharedShape(Shape(s));
}

}  // namespace

std::optional<ShapeError> size_error(const Ball& s) { return check_size("radius", s.radius); }

std::optional<ShapeError> size_error(const Cuboid& s) {
  const char* names[3] = {"half_extents.x", "half_extents.y", "half_extents.z"};
  return check_vec(names, s.half_extents, check_size);
}

// The ends may be negative or coincide; only the radius is held to the rule for sizes.
std::optional<ShapeError> size_error(const Capsule& s) {
  const char* a[3] = {"segment.a.x", "segment.a.y", "segment.a.z"};
  const char* b[3] = {"segment.b.x", "segment.b.y", "segment.b.z"};
  if (auto e = check_vec(a, s.segment.a, check_coordinate)) return e;
  if (auto e = check_vec(b, s.segment.b, check_coordinate)) return e;
  return check_size("radius", s.radius);
}

std::optional<ShapeError> size_error(const Cylinder& s) {
  if (auto e = check_size("half_height", s.half_height)) return e;
  return check_size("radius", s.radius);
}

Shape::Shape(Ball s) : v_(checked(s)) {}
Shape::Shape(Cuboid s) : v_(checked(s)) {}
Shape::Shape(Capsule s) : v_(checked(s)) {}
Shape::Shape(Cylinder s) : v_(checked(s)) {}

fw::Expected<SharedShape, ShapeError> try_make_ball(float radius) { return try_make(Ball{radius}); }
fw::Expected<SharedShape, ShapeError> try_make_cuboid(Vec3 half_extents) { return try_make(Cuboid{half_extents}); }
fw::Expected<SharedShape, ShapeError> try_make_capsule_y(float half_height, float radius) {
  // The capsule's own ends would name a NaN half height as a coordinate;
  // the caller passed a half height.
  if (auto e = check_size("half_height", half_height)) return fw::unexpected(std::move(*e));
  return try_make(Capsule::y_axis(half_height, radius));
}
fw::Expected<SharedShape, ShapeError> try_make_capsule(Point3 a, Point3 b, float radius) {
  return try_make(Capsule{{a, b}, radius});
}
fw::Expected<SharedShape, ShapeError> try_make_cylinder(float half_height, float radius) {
  return try_make(Cylinder{half_height, radius});
}

SharedShape make_ball(float radius) { return SharedShape(Shape(Ball{radius})); }
SharedShape make_cuboid(Vec3 half_extents) { return SharedShape(Shape(Cuboid{half_extents})); }
SharedShape make_capsule_y(float half_height, float radius) {
  // The capsule's own check accepts any finite end, so a negative half height would get past it.
  // It has to be caught here, before it becomes a segment.
  if (const auto e = check_size("half_height", half_height)) fw::fatal(to_string(*e));
  return SharedShape(Shape(Capsule::y_axis(half_height, radius)));
}
SharedShape make_capsule(Point3 a, Point3 b, float radius) { return SharedShape(Shape(Capsule{{a, b}, radius})); }
SharedShape make_cylinder(float half_height, float radius) { return SharedShape(Shape(Cylinder{half_height, radius})); }

Compound::Compound(std::vector<CompoundPart> parts) : parts_(std::move(parts)) {
  std::vector<BvhLeafBox> leaves;
  leaves.reserve(parts_.size());
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    // Tested before the shape is used for its box on the next line.
    if (parts_[i].shape.is_null()) fw::fatal("A compound part has no shape.");
    const Aabb box = parts_[i].shape->world_aabb(parts_[i].pose);
    // The leaf carries the part's position in parts_, so a hit in the tree leads straight back to
    // the part.
    leaves.push_back({static_cast<std::uint32_t>(i), box});
    aabb_.merge(box);
  }
  bvh_ = Bvh::from_leaves(std::move(leaves));
}

std::string TriMeshError::to_string() const {
  switch (kind) {
    case TriMeshErrorKind::EmptyIndices:
      return "triangle mesh without triangles";
    case TriMeshErrorKind::IndexOutOfBounds:
      return "triangle index past the vertex list";
    case TriMeshErrorKind::NonFiniteVertex:
      return "triangle mesh vertex with a non-finite coordinate";
  }
  // Reached only if kind holds a value outside the cases above.
  return "triangle mesh error";
}

namespace {
// Every directed edge meets its reverse as often as itself: the sorted
// lists of edges running up (a < b) and of reversed edges running down
// are equal. Two flat lists and two sorts, no node per edge.
bool edges_pair_up(const std::vector<std::array<std::uint32_t, 3>>& indices_) {
  // Edges are compared by vertex index, not by position, so a seam with duplicated vertices leaves
  // the mesh open. Two copies of one triangle wound opposite ways do pair up; closed_mesh_mass
  // then finds a volume of 0 and returns zero mass.
  std::vector<std::uint64_t> up, down;
  up.reserve(indices_.size() * 3);
  down.reserve(indices_.size() * 3);
  for (const auto& t : indices_)
    for (int e = 0; e < 3; ++e) {
      const std::uint32_t a = t[static_cast<std::size_t>(e)], b = t[static_cast<std::size_t>((e + 1) % 3)];
      // A triangle that repeats a vertex makes the whole mesh count as open.
      if (a == b) return false;
      if (a < b) {
        // The smaller index goes in the high 32 bits in both lists, so an edge and its reverse
        // share a key: 2→5 goes into up and 5→2 into down, both as 2 << 32 | 5. The widening must
        // come before the shift, since 32 bits could not hold the result.
        up.push_back(std::uint64_t{a} << 32 | b);
      } else {
        down.push_back(std::uint64_t{b} << 32 | a);
      }
    }
  // Unequal counts already prove an unpaired edge and save the two sorts.
  if (up.size() != down.size()) return false;
  std::sort(up.begin(), up.end());
  std::sort(down.begin(), down.end());
  return up == down;
}
}  // namespace

fw::Expected<TriMesh, TriMeshError> TriMesh::create(std::vector<Point3> vertices,
                                                   std::vector<std::array<std::uint32_t, 3>> indices,
                                                   std::uint32_t flags) {
  if (indices.empty()) return fw::unexpected(TriMeshError{TriMeshErrorKind::EmptyIndices});
  // Bounds come before anything that looks up a vertex through an index; the pseudo-normals and
  // boxes below rely on it.
  for (const auto& t : indices)
    for (const std::uint32_t i : t)
      if (i >= vertices.size()) return fw::unexpected(TriMeshError{TriMeshErrorKind::IndexOutOfBounds});
  for (const Point3& v : vertices)
    if (!is_finite(v)) return fw::unexpected(TriMeshError{TriMeshErrorKind::NonFiniteVertex});
  TriMesh m;
  m.vertices_ = std::move(vertices);
  m.indices_ = std::move(indices);
  m.flags_ = flags;
  // Depends on the indices alone, so it stays true when set_vertices_and_refit moves the vertices.
  m.closed_ = edges_pair_up(m.indices_);
  // Made only on request. Their presence later tells set_vertices_and_refit to keep them up to
  // date.
  if (flags & TriMeshFlags::ORIENTED) m.compute_pseudo_normals();
  std::vector<BvhLeafBox> leaves;
  leaves.reserve(m.indices_.size());
  for (std::uint32_t i = 0; i < m.indices_.size(); ++i) {
    const Triangle t = m.triangle(i);
    Aabb b = Aabb::invalid();
    b.take_point(t.a);
    b.take_point(t.b);
    b.take_point(t.c);
    leaves.push_back({i, b});
  }
  m.bvh_ = Bvh::from_leaves(std::move(leaves));
  return m;
}



void TriMesh::set_vertices_and_refit(const std::vector<Point3>& vertices) {
  // The indices were checked against this count in create and are not checked again here.
  if (vertices.size() != vertices_.size()) fw::fatal("Vertex count of a triangle mesh cannot change.");
  std::copy(vertices.begin(), vertices.end(), vertices_.begin());
  for (std::uint32_t i = 0; i < indices_.size(); ++i) {
    const Triangle t = triangle(i);
    Aabb b = Aabb::invalid();
    b.take_point(t.a);
    b.take_point(t.b);
    b.take_point(t.c);
    bvh_.set_leaf_aabb(i, b);
  }
  bvh_.clear_changed_marks();
  // Refitting comes after every leaf has its new box, since the boxes higher up are derived from
  // the leaves.
  bvh_.refit();
  if (pseudo_normals_) compute_pseudo_normals();
}

// A triangle without area has no direction and yields the zero vector, so it adds nothing to the
// sums in compute_pseudo_normals.
Vec3 TriMesh::face_normal(std::uint32_t i) const {
  Vec3 n;
  if (!try_normalize(triangle(i).scaled_normal(), 0.f, n)) return {};
  return n;
}

// Gives each undirected edge one slot in edge_sums_, shared by the triangles that meet there.
// Triangles (0, 1, 2) and (2, 1, 3) get slots {0, 1, 2} and {1, 3, 4}: the shared edge 1–2 is slot
// 1 in both, and five sums are enough.
void TriMesh::number_edges() {
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> slot_of;
  edge_slots_.resize(indices_.size());
  for (std::uint32_t i = 0; i < indices_.size(); ++i)
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t e0 = indices_[i][k], e1 = indices_[i][(k + 1) % 3];
      // The map's size is read before the insertion, so a new edge gets the next free number. For
      // a known edge emplace inserts nothing and returns the existing entry.
      const auto [it, added] =
          slot_of.emplace(std::pair{std::min(e0, e1), std::max(e0, e1)}, static_cast<std::uint32_t>(slot_of.size()));
      edge_slots_[i][k] = it->second;
    }
  edge_sums_.resize(slot_of.size());
}

// Vertex normals are face normals weighted by the angle at the corner, and edge normals are the
// plain sum of the adjoining faces' normals, both then normalised. It reads the current vertices_,
// so it must run after they are replaced.
void TriMesh::compute_pseudo_normals() {
  // The numbering depends only on the indices, so it is done on the first call and kept when the
  // vertices move.
  if (edge_slots_.size() != indices_.size()) number_edges();
  // The last pseudo-normals' arrays are reused.
  TriMeshPseudoNormals pn = pseudo_normals_ ? std::move(*pseudo_normals_) : TriMeshPseudoNormals{};
  // Sums start from zero on each call; otherwise the previous normals would leak into the new
  // ones.
  pn.vertices.assign(vertices_.size(), Vec3{});
  pn.edges.assign(indices_.size(), {Vec3{}, Vec3{}, Vec3{}});
  std::fill(edge_sums_.begin(), edge_sums_.end(), Vec3{});
  for (std::uint32_t i = 0; i < indices_.size(); ++i) {
    const auto& t = indices_[i];
    const Vec3 n = face_normal(i);
    for (int k = 0; k < 3; ++k) {
      const std::size_t ks = static_cast<std::size_t>(k);
      const Point3 p = vertices_[t[ks]], a = vertices_[t[(ks + 1) % 3]], b = vertices_[t[(ks + 2) % 3]];
      Vec3 u, v;
      // Weighting by angle makes the result independent of how a flat face is split: two triangles
      // with 45° each at a corner count the same as one with 90°. A side of zero length has no
      // angle, so that corner is skipped. The clamp matters because rounding can push the dot
      // product just past 1, where acos returns NaN.
      if (try_normalize(a - p, 0.f, u) && try_normalize(b - p, 0.f, v))
        pn.vertices[t[ks]] += n * std::acos(std::clamp(dot(u, v), -1.f, 1.f));
      // Summed in triangle order, as the edge's faces come.
      edge_sums_[edge_slots_[i][ks]] += n;
    }
  }
  for (Vec3& v : pn.vertices) (void)try_normalize(v, 0.f, v);
  // Needs a second pass, as an edge's sum is complete only once every triangle has been added.
  // Each triangle stores its own copy, with entry k for the edge from corner k to the next one.
  for (std::uint32_t i = 0; i < indices_.size(); ++i)
    for (std::size_t k = 0; k < 3; ++k) {
      Vec3 e = edge_sums_[edge_slots_[i][k]];
      (void)try_normalize(e, 0.f, e);
      pn.edges[i][k] = e;
    }
  pseudo_normals_ = std::move(pn);
}

Polyline::Polyline(std::vector<Point3> vertices, std::vector<std::array<std::uint32_t, 2>> indices, std::uint32_t flags)
    : vertices_(std::move(vertices)), indices_(std::move(indices)), flags_(flags) {
  // Without indices the vertices form an open chain: four of them give 0–1, 1–2 and 2–3, with no
  // segment back to the start. Writing i + 1 < size keeps an empty or single-vertex list from
  // producing any segment.
  if (indices_.empty())
    for (std::uint32_t i = 0; i + 1 < vertices_.size(); ++i) indices_.push_back({i, i + 1});
  std::vector<BvhLeafBox> leaves;
  for (std::uint32_t i = 0; i < indices_.size(); ++i) {
    // Must come before segment(i), which looks up both ends.
    if (indices_[i][0] >= vertices_.size() || indices_[i][1] >= vertices_.size())
      fw::fatal("Polyline index out of bounds.");
    const Segment s = segment(i);
    Aabb b = Aabb::invalid();
    b.take_point(s.a);
    b.take_point(s.b);
    leaves.push_back({i, b});
  }
  bvh_ = Bvh::from_leaves(std::move(leaves));
}

void Polyline::set_vertices_and_refit(const std::vector<Point3>& vertices) {
  // The segments keep their indices, which are valid only for the vertex count they were checked
  // against.
  if (vertices.size() != vertices_.size()) fw::fatal("Vertex count of a polyline cannot change.");
  std::copy(vertices.begin(), vertices.end(), vertices_.begin());
  for (std::uint32_t i = 0; i < indices_.size(); ++i) {
    const Segment s = segment(i);
    Aabb b = Aabb::invalid();
    b.take_point(s.a);
    b.take_point(s.b);
    bvh_.set_leaf_aabb(i, b);
  }
  bvh_.clear_changed_marks();
  bvh_.refit();
}

HeightField::HeightField(std::size_t nrows, std::size_t ncols, std::vector<float> heights, Vec3 scale)
    : nrows_(nrows), ncols_(ncols), heights_(std::move(heights)), scale_(scale) {
  const char* names[3] = {"scale.x", "scale.y", "scale.z"};
  if (const auto e = check_vec(names, scale_, check_size)) fw::fatal(to_string(*e));
  // Two samples per direction are the least that make a cell, and vertex divides by the count less
  // one. The test also keeps the subtractions below from wrapping around at zero.
  if (nrows < 2 || ncols < 2 || heights_.size() != nrows * ncols)
    fw::fatal("A height field needs at least 2 × 2 samples, row by row.");
  std::vector<BvhLeafBox> leaves;
  leaves.reserve((nrows - 1) * (ncols - 1));
  for (std::size_t i = 0; i + 1 < nrows; ++i)
    for (std::size_t j = 0; j + 1 < ncols; ++j) {
      // Both triangles of a cell use only its four corners, so these bound the pair.
      Aabb b = Aabb::invalid();
      b.take_point(vertex(i, j));
      b.take_point(vertex(i + 1, j));
      b.take_point(vertex(i, j + 1));
      b.take_point(vertex(i + 1, j + 1));
      // Cells are numbered row by row, two triangles to a leaf. With 3 × 4 samples there are 2 × 3
      // cells, and cell (1, 2) is leaf 1 · 3 + 2 = 5.
      leaves.push_back({static_cast<std::uint32_t>(i * (ncols - 1) + j), b});
      aabb_.merge(b);
    }
  bvh_ = Bvh::from_leaves(std::move(leaves));
}

// The grid is centred on the origin in x and z, and scale gives its full width rather than the
// spacing. With 5 columns and scale.x = 8, column 1 lies at (0.25 − 0.5) · 8 = −2.
Point3 HeightField::vertex(std::size_t row, std::size_t col) const {
  const float x = (static_cast<float>(col) / static_cast<float>(ncols_ - 1) - 0.5f) * scale_.x;
  const float z = (static_cast<float>(row) / static_cast<float>(nrows_ - 1) - 0.5f) * scale_.z;
  return {x, height(row, col) * scale_.y, z};
}

// Reverses the leaf numbering: cell = tri / 2. With 4 columns, triangle 11 is the odd one of cell
// 5, at row 1 and column 2. The two halves share the diagonal p00–p11, and both are wound so that
// their normals point towards +y.
Triangle HeightField::triangle(std::uint32_t tri) const {
  const std::size_t cell = tri / 2;
  const std::size_t i = cell / (ncols_ - 1), j = cell % (ncols_ - 1);
  const Point3 p00 = vertex(i, j), p01 = vertex(i, j + 1), p10 = vertex(i + 1, j), p11 = vertex(i + 1, j + 1);
  return (tri % 2 == 0) ? Triangle{p00, p10, p11} : Triangle{p00, p11, p01};
}

Voxels::Voxels(Vec3 voxel_size, std::vector<VoxelKey> keys) : size_(voxel_size), keys_(std::move(keys)) {
  // A voxel of size 0 has no cell to find a point in (the lookups divide
  // by the size).
  for (int k = 0; k < 3; ++k)
    if (!(std::isfinite(size_[k]) && size_[k] > 0.f)) {
      const char* names[3] = {"voxel_size.x", "voxel_size.y", "voxel_size.z"};
      fw::fatal(to_string(ShapeError{names[k], size_[k], POSITIVE}));
    }
  // Sorting brings equal keys together, which unique needs as it drops only neighbours. A repeated
  // key would otherwise count twice in the mass. Voxel numbers therefore follow the sorted keys,
  // not the order passed in.
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  std::vector<BvhLeafBox> leaves;
  leaves.reserve(keys_.size());
  for (std::uint32_t n = 0; n < keys_.size(); ++n) leaves.push_back({n, voxel_aabb(n)});
  bvh_ = Bvh::from_leaves(std::move(leaves));
}

// The key times the size is the cell's lower corner, not its centre. With size 0.5 on each axis,
// key (−1, 0, 2) spans (−0.5, 0, 1) to (0, 0.5, 1.5).
Aabb Voxels::voxel_aabb(std::uint32_t n) const {
  const VoxelKey& k = keys_[n];
  const Vec3 lo{static_cast<float>(k[0]) * size_.x, static_cast<float>(k[1]) * size_.y, static_cast<float>(k[2]) * size_.z};
  return {lo, lo + size_};
}

}  // namespace kelvo::geometry
