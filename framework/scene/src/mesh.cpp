/*
 * Stores a mesh as a list of vertex attributes sorted by id plus optional indices, and derives
 * normals, tangents, bounds and packed GPU buffers from them. The sort order decides both the byte
 * layout of the interleaved vertex buffer and the shader locations in its layout description, so
 * the two agree. Vertex count and byte sizes are cached: edits made through methods update them,
 * while handing out a mutable pointer marks them stale. Once the data has been taken for the GPU,
 * the accessors are fatal. The free functions at the end build bounding boxes per joint and join
 * them into one box for a posed mesh.
 */
#include "fw/scene/mesh.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "fw/core/fatal.hpp"
#include "mikktspace.hpp"

namespace fw {

// Builds a list whose element k is element order[k] of this one; values {a, b, c} with order {2,
// 0, 2} give {c, a, c}. Indices aren't range checked, so callers must make sure each is below
// len().
VertexAttributeValues VertexAttributeValues::gather(std::span<const std::uint32_t> order) const {
  VertexAttributeValues out = *this;
  std::visit(
      [&](auto& dst) {
        // out began as a copy, so it holds the same variant alternative and this get can't fail.
        const auto& src = std::get<std::decay_t<decltype(dst)>>(values_);
        dst.clear();
        dst.reserve(order.size());
        for (std::uint32_t i : order) dst.push_back(src[i]);
      },
      out.values_);
  return out;
}

std::vector<std::uint32_t> Indices::to_u32() const {
  std::vector<std::uint32_t> out(len());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (*this)[i];
  return out;
}

std::string to_string(const GenerateTangentsError& e) {
  switch (e.kind) {
    case GenerateTangentsErrorKind::UnsupportedTopology:
      return "cannot generate tangents for this primitive topology";
    case GenerateTangentsErrorKind::MissingVertexAttribute:
      return fmt::format("missing vertex attribute '{}'", e.attribute);
    case GenerateTangentsErrorKind::InvalidVertexAttributeFormat:
      return fmt::format("the '{}' vertex attribute should have {} format", e.attribute,
                         e.format ? std::string(to_string(*e.format)) : std::string("another"));
    case GenerateTangentsErrorKind::MikktspaceError:
      return "mesh not suitable for tangent generation";
  }
  return "";
}

std::string to_string(MeshWindingInvertError e) {
  switch (e) {
    case MeshWindingInvertError::WrongTopology:
      return "Mesh winding invertation does not work for primitive topology `PointList`";
    case MeshWindingInvertError::AbruptIndicesEnd:
      return "Indices weren't in chunks according to topology";
  }
  return "";
}

MeshVertexBufferLayoutRef MeshVertexBufferLayouts::insert(MeshVertexBufferLayout layout) {
  std::lock_guard lock(mutex_);
  // Equal layouts share one stored object, so a caller gets the same pointer for every mesh with
  // the same layout. The lock covers both search and insertion, or two threads could each add the
  // same layout.
  for (const auto& l : layouts_)
    if (*l == layout) return l;
  layouts_.push_back(std::make_shared<const MeshVertexBufferLayout>(std::move(layout)));
  return layouts_.back();
}

std::size_t MeshVertexBufferLayouts::len() const {
  std::lock_guard lock(mutex_);
  return layouts_.size();
}

// ---- Mesh ----

void Mesh::check_data() const {
  // Guards the accessors: after take_gpu_data the lists are empty, and reading them would look
  // like a mesh without vertices.
  if (taken_) fatal(std::string(EXTRACTED_TEXT));
}

// Adds an attribute or replaces the one with the same id, and keeps attributes_ sorted. A format
// other than the declared one is fatal, because strides and offsets are computed from the declared
// format.
void Mesh::insert_attribute(const MeshVertexAttribute& attribute, VertexAttributeValues values) {
  check_data();
  if (values.format() != attribute.format) {
    fatal(fmt::format("Invalid attribute format for {}: given {}, expected {}", attribute.name,
                      to_string(values.format()), to_string(attribute.format)));
  }
  auto it = std::lower_bound(attributes_.begin(), attributes_.end(), attribute.id,
                             [](const Entry& e, MeshVertexAttributeId id) { return e.attribute.id < id; });
  // The replacement may be longer or shorter than the old list, so the vertex count has to be
  // worked out again.
  if (it != attributes_.end() && it->attribute.id == attribute.id) {
    *it = Entry{attribute, std::move(values)};
    refresh_byte_sizes();
    return;
  }
  // Room for a full vertex (position, normal, two UV sets, tangent and
  // colour) at the first insertion: one allocation instead of growing
  // through four, each moving every list already inserted.
  constexpr std::size_t USUAL_ATTRIBUTES = 6;
  if (attributes_.capacity() == 0) {
    attributes_.reserve(USUAL_ATTRIBUTES);
    // reserve invalidates iterators, so the insert position is taken again; the list is empty, so
    // begin() is the right place.
    it = attributes_.begin();
  }
  // Both are read before the emplace, which moves values away and makes the list non-empty.
  const bool first = attributes_.empty();
  const std::size_t count = values.len();
  attributes_.emplace(it, attribute, std::move(values));
  // Stale sizes can't be added to; only a full walk gives the right ones.
  if (byte_sizes_stale_) {
    refresh_byte_sizes();
    return;
  }
  // A new attribute adds its size to the stride and can only shorten the
  // vertex count: the kept sizes follow without walking every attribute
  // again (meshes are built one attribute at a time).
  byte_sizes_.vertex_stride += vertex_format_size(attribute.format);
  // A kept count of 100 and a new list of 80 give 80. The first attribute sets the count itself,
  // as there is no earlier list to compare with.
  byte_sizes_.vertex_count = first ? count : std::min<std::uint64_t>(byte_sizes_.vertex_count, count);
}

const VertexAttributeValues* Mesh::attribute(MeshVertexAttributeId id) const {
  check_data();
  for (const Entry& e : attributes_)
    if (e.attribute.id == id) return &e.values;
  return nullptr;
}

VertexAttributeValues* Mesh::attribute_mut(MeshVertexAttributeId id) {
  check_data();
  // The caller may change the length through the pointer.
  byte_sizes_stale_ = true;
  // The pointer leads into attributes_, so it holds only until an attribute is inserted or
  // removed.
  for (Entry& e : attributes_)
    if (e.attribute.id == id) return &e.values;
  return nullptr;
}

std::optional<VertexAttributeValues> Mesh::remove_attribute(MeshVertexAttributeId id) {
  check_data();
  for (auto it = attributes_.begin(); it != attributes_.end(); ++it) {
    if (it->attribute.id == id) {
      VertexAttributeValues v = std::move(it->values);
      attributes_.erase(it);
      refresh_byte_sizes();
      return v;
    }
  }
  return std::nullopt;
}

bool Mesh::contains_attribute(MeshVertexAttributeId id) const { return attribute(id) != nullptr; }

std::vector<std::pair<MeshVertexAttribute, const VertexAttributeValues*>> Mesh::attributes() const {
  check_data();
  std::vector<std::pair<MeshVertexAttribute, const VertexAttributeValues*>> out;
  for (const Entry& e : attributes_) out.emplace_back(e.attribute, &e.values);
  return out;
}

void Mesh::insert_indices(Indices indices) {
  check_data();
  indices_ = std::move(indices);
  refresh_byte_sizes();
}
const Indices* Mesh::indices() const {
  check_data();
  return indices_ ? &*indices_ : nullptr;
}
Indices* Mesh::indices_mut() {
  check_data();
  // The caller may change the number of indices through the pointer.
  byte_sizes_stale_ = true;
  return indices_ ? &*indices_ : nullptr;
}
std::optional<Indices> Mesh::remove_indices() {
  check_data();
  // exchange leaves indices_ empty. A plain move would leave the optional engaged, and the mesh
  // would still count as indexed.
  std::optional<Indices> out = std::exchange(indices_, std::nullopt);
  refresh_byte_sizes();
  return out;
}

// The shortest list decides, since a vertex needs a value from every attribute: 4 positions and 3
// UVs make 3 vertices.
std::size_t Mesh::count_vertices() const {
  check_data();
  if (attributes_.empty()) return 0;
  std::size_t n = attributes_.front().values.len();
  for (const Entry& e : attributes_) n = std::min(n, e.values.len());
  return n;
}

std::optional<Aabb> Mesh::compute_aabb() const {
  const auto* p = attribute(mesh_attributes::POSITION);
  if (!p) return std::nullopt;
  const auto* v = p->as<Vec3>();
  if (!v) return std::nullopt;
  return Aabb::enclosing(*v);
}

namespace {
// Degenerate triangles have a zero cross product and give a zero normal instead of NaN.
Vec3 face_normal(Vec3 a, Vec3 b, Vec3 c) { return (b - a).cross(c - a).normalize_or_zero(); }

// Returns a reference into the mesh. Callers must be done with it before they insert the normals,
// as that can move the attribute list.
const std::vector<Vec3>& positions_or_fatal(const Mesh& m, const char* what) {
  const auto* p = m.attribute(mesh_attributes::POSITION);
  if (!p || !p->as<Vec3>()) fatal(fmt::format("`{}` requires a `Vertex_Position` attribute of Float32x3", what));
  return *p->as<Vec3>();
}
}  // namespace

// Gives all three corners of a triangle the same normal. That works only if no vertex is shared
// between triangles, which is why indexed meshes are refused.
void Mesh::compute_flat_normals() {
  check_data();
  if (indices_) {
    fatal(
        "`compute_flat_normals` can't work on indexed geometry. Consider calling either "
        "`Mesh::compute_smooth_normals` or `Mesh::duplicate_vertices` followed by `Mesh::compute_flat_normals`.");
  }
  if (topology_ != PrimitiveTopology::TriangleList) fatal("`compute_flat_normals` can only work on `TriangleList`s");
  const auto& p = positions_or_fatal(*this, "compute_flat_normals");
  std::vector<Vec3> normals(p.size());
  // i + 2 < size rather than i < size - 2, which would wrap around for fewer than two vertices.
  // One or two vertices left over at the end keep the default normal.
  for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
    const Vec3 n = face_normal(p[i], p[i + 1], p[i + 2]);
    normals[i] = normals[i + 1] = normals[i + 2] = n;
  }
  insert_attribute(mesh_attributes::NORMAL, VertexAttributeValues::float32x3(std::move(normals)));
}

// Adds up the normals of the faces around each vertex, then normalises the sum. Large faces pull
// harder: one of area 8 counts four times as much as one of area 2.
void Mesh::compute_smooth_normals() {
  check_data();
  if (topology_ != PrimitiveTopology::TriangleList) fatal("`compute_smooth_normals` can only work on `TriangleList`s");
  const auto& p = positions_or_fatal(*this, "compute_smooth_normals");
  std::vector<Vec3> sum(p.size());
  auto add_face = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    if (a >= p.size() || b >= p.size() || c >= p.size()) return;  // broken index: skip the face
    // The unnormalised cross product weighs each face by twice its area.
    const Vec3 n = (p[b] - p[a]).cross(p[c] - p[a]);
    sum[a] += n;
    sum[b] += n;
    sum[c] += n;
  };
  if (indices_) {
    for (std::size_t i = 0; i + 2 < indices_->len(); i += 3) add_face((*indices_)[i], (*indices_)[i + 1], (*indices_)[i + 2]);
  } else {
    for (std::size_t i = 0; i + 2 < p.size(); i += 3)
      add_face(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(i + 2));
  }
  // A vertex that no face uses, or whose faces cancel out, gets a zero normal.
  for (Vec3& n : sum) n = n.normalize_or_zero();
  insert_attribute(mesh_attributes::NORMAL, VertexAttributeValues::float32x3(std::move(sum)));
}

void Mesh::compute_normals() {
  if (indices()) {
    compute_smooth_normals();
  } else {
    compute_flat_normals();
  }
}

// Needs a triangle list with positions, normals and first UVs in their declared formats. Unlike
// the normal functions it reports unmet needs as errors, and the mesh is unchanged when it does.
Expected<void, GenerateTangentsError> Mesh::generate_tangents() {
  check_data();
  if (topology_ != PrimitiveTopology::TriangleList) {
    return unexpected(GenerateTangentsError{GenerateTangentsErrorKind::UnsupportedTopology, "", std::nullopt});
  }
  // Looks up one attribute and checks its format, so the as<> results below can be dereferenced
  // without a null test.
  auto require = [&](const MeshVertexAttribute& a) -> Expected<const VertexAttributeValues*, GenerateTangentsError> {
    const auto* v = attribute(a);
    if (!v) {
      return unexpected(
          GenerateTangentsError{GenerateTangentsErrorKind::MissingVertexAttribute, std::string(a.name), std::nullopt});
    }
    if (v->format() != a.format) {
      return unexpected(
          GenerateTangentsError{GenerateTangentsErrorKind::InvalidVertexAttributeFormat, std::string(a.name), a.format});
    }
    return v;
  };
  auto pos = require(mesh_attributes::POSITION);
  if (!pos) return unexpected(pos.error());
  auto nrm = require(mesh_attributes::NORMAL);
  if (!nrm) return unexpected(nrm.error());
  auto uv = require(mesh_attributes::UV_0);
  if (!uv) return unexpected(uv.error());
  const auto& positions = *(*pos)->as<Vec3>();
  const auto& normals = *(*nrm)->as<Vec3>();
  const auto& uvs = *(*uv)->as<Vec2>();
  const std::size_t n = std::min({positions.size(), normals.size(), uvs.size()});
  std::vector<std::uint32_t> corners;
  if (indices_) {
    corners = indices_->to_u32();
  } else {
    // Without indices the corners are simply 0, 1, 2 and so on, so both kinds of mesh go through
    // the same generator.
    corners.resize(n);
    for (std::size_t i = 0; i < n; ++i) corners[i] = static_cast<std::uint32_t>(i);
  }
  auto tangents = detail::generate_mikktspace_tangents(std::span(positions.data(), n), std::span(normals.data(), n),
                                                        std::span(uvs.data(), n), corners);
  if (!tangents) return unexpected(GenerateTangentsError{GenerateTangentsErrorKind::MikktspaceError, "", std::nullopt});
  insert_attribute(mesh_attributes::TANGENT, VertexAttributeValues::float32x4(std::move(*tangents)));
  return {};
}

// Works out a new visiting order first, then applies it to the indices if there are any, or else
// to the vertices themselves.
Expected<void, MeshWindingInvertError> Mesh::invert_winding() {
  check_data();
  std::size_t chunk = 0;
  switch (topology_) {
    case PrimitiveTopology::PointList:
      return unexpected(MeshWindingInvertError::WrongTopology);
    case PrimitiveTopology::TriangleList:
      chunk = 3;
      break;
    case PrimitiveTopology::LineList:
      chunk = 2;
      break;
    case PrimitiveTopology::LineStrip:
    case PrimitiveTopology::TriangleStrip:
      chunk = 0;  // the whole strip reverses
      break;
  }
  // The order in which vertices are visited after the inversion.
  const std::size_t count = indices_ ? indices_->len() : count_vertices();
  // Checked before anything is changed: a triangle list of 7 indices returns the error and stays
  // as it was.
  if (chunk != 0 && count % chunk != 0) return unexpected(MeshWindingInvertError::AbruptIndicesEnd);
  std::vector<std::uint32_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
  if (chunk == 0) {
    std::reverse(order.begin(), order.end());
  } else {
    // Each primitive is reversed in place within the list: for two triangles, order becomes {2, 1,
    // 0, 5, 4, 3}.
    for (std::size_t i = 0; i < count; i += chunk) std::reverse(order.begin() + i, order.begin() + i + chunk);
  }
  if (indices_) {
    std::visit(
        [&](auto& v) {
          // The copy is needed because v is overwritten while its old values are still being read.
          auto copy = v;
          for (std::size_t i = 0; i < count; ++i) v[i] = copy[order[i]];
        },
        indices_->v_);
  } else {
    // Without indices the vertices themselves carry the order.
    for (Entry& e : attributes_) {
      if (e.values.len() < count) continue;
      e.values = e.values.gather(order);
    }
  }
  refresh_byte_sizes();
  return {};
}

// Gives every index its own vertex and drops the indices. A quad of 4 vertices with indices {0, 1,
// 2, 2, 3, 0} becomes 6 vertices. This makes an indexed mesh fit for compute_flat_normals.
void Mesh::duplicate_vertices() {
  check_data();
  if (!indices_) return;
  const std::vector<std::uint32_t> order = indices_->to_u32();
  for (Entry& e : attributes_) {
    // The check has to come before gather, which reads without one.
    for (std::uint32_t i : order)
      if (i >= e.values.len()) fatal(fmt::format("Index {} is out of range for attribute {}", i, e.attribute.name));
    e.values = e.values.gather(order);
  }
  indices_.reset();
  refresh_byte_sizes();
}

// Doesn't go through check_data, so a taken mesh reports default sizes instead of being fatal. A
// mesh with indices but no attributes still reports its index bytes.
MeshByteSizes Mesh::compute_byte_sizes() const noexcept {
  MeshByteSizes sizes;
  if (taken_ || attributes_.empty()) {
    if (!taken_ && indices_) sizes.index_bytes = indices_->bytes().size();
    return sizes;
  }
  std::size_t n = attributes_.front().values.len();
  for (const Entry& e : attributes_) {
    sizes.vertex_stride += vertex_format_size(e.attribute.format);
    n = std::min(n, e.values.len());
  }
  sizes.vertex_count = n;
  if (indices_) sizes.index_bytes = indices_->bytes().size();
  return sizes;
}

std::uint64_t Mesh::get_vertex_size() const {
  check_data();
  std::uint64_t s = 0;
  for (const Entry& e : attributes_) s += vertex_format_size(e.attribute.format);
  return s;
}

// Interleaves the attributes vertex by vertex, without padding. With 12-byte positions followed by
// 8-byte UVs the stride is 20, and the UV of vertex 2 starts at 2 * 20 + 12 = 52. Values beyond
// the shortest list are left out.
std::vector<std::byte> Mesh::get_vertex_buffer_data() const {
  const std::uint64_t stride = get_vertex_size();
  const std::size_t n = count_vertices();
  std::vector<std::byte> out(stride * n);
  std::uint64_t offset = 0;
  for (const Entry& e : attributes_) {
    const std::uint32_t size = vertex_format_size(e.attribute.format);
    const auto bytes = e.values.bytes();
    for (std::size_t v = 0; v < n; ++v) std::memcpy(out.data() + v * stride + offset, bytes.data() + v * size, size);
    offset += size;
  }
  return out;
}

std::optional<std::vector<std::byte>> Mesh::get_index_buffer_bytes() const {
  const Indices* i = indices();
  if (!i) return std::nullopt;
  const auto b = i->bytes();
  return std::vector<std::byte>(b.begin(), b.end());
}

// Walks the attributes in the same order as get_vertex_buffer_data, so each offset matches the
// packed bytes. Locations count up from 0 by position in the list and aren't the attribute ids.
MeshVertexBufferLayoutRef Mesh::get_mesh_vertex_buffer_layout(MeshVertexBufferLayouts& layouts) const {
  check_data();
  MeshVertexBufferLayout l;
  std::uint64_t offset = 0;
  std::uint32_t location = 0;
  for (const Entry& e : attributes_) {
    l.attribute_ids.push_back(e.attribute.id);
    l.attributes.push_back(VertexAttributeLayout{e.attribute.format, offset, location++});
    offset += vertex_format_size(e.attribute.format);
  }
  l.array_stride = offset;
  return layouts.insert(std::move(l));
}

void Mesh::set_morph_targets(std::vector<MorphAttributes> data) {
  check_data();
  const std::size_t n = count_vertices();
  // The data holds one entry per vertex for each target, so 12 entries on 4 vertices are 3
  // targets. A mesh without vertices accepts only empty data, and testing that first avoids a
  // modulo by zero.
  if (n == 0 ? !data.empty() : data.size() % n != 0) fatal("Morph target data does not match the vertex count");
  morph_targets_ = std::move(data);
}
const std::vector<MorphAttributes>* Mesh::morph_targets() const {
  check_data();
  return morph_targets_ ? &*morph_targets_ : nullptr;
}
// The call to morph_targets() comes first because it rules out an empty optional before the
// dereference.
bool Mesh::has_morph_targets() const { return morph_targets() != nullptr && !morph_targets_->empty(); }
std::size_t Mesh::morph_target_count() const {
  const auto* m = morph_targets();
  const std::size_t n = count_vertices();
  return m && n ? m->size() / n : 0;
}

// Moves the vertex, index and morph data into a new mesh and leaves this one as a shell that keeps
// its settings, aabb and target names. A second call returns an error instead of being fatal.
Expected<Mesh, MeshExtractionError> Mesh::take_gpu_data() {
  if (taken_) return unexpected(MeshExtractionError::AlreadyTaken);
  Mesh out(topology_, asset_usage);
  out.enable_raytracing = enable_raytracing;
  out.attribute_compression = attribute_compression;
  out.aabb = aabb;
  out.morph_target_names_ = morph_target_names_;
  out.attributes_ = std::move(attributes_);
  out.indices_ = std::move(indices_);
  out.morph_targets_ = std::move(morph_targets_);
  // A moved-from optional stays engaged, so each member is emptied explicitly.
  attributes_.clear();
  indices_.reset();
  morph_targets_.reset();
  taken_ = true;
  // The sizes are handed over before the refresh, which recomputes them for the now empty shell.
  out.byte_sizes_ = byte_sizes_;
  out.byte_sizes_stale_ = byte_sizes_stale_;
  refresh_byte_sizes();
  return out;
}

// ---- skinning bounds ----

std::vector<std::optional<Aabb>> skinned_aabb(const Mesh& mesh, std::span<const Mat4> inverse_bindposes) {
  // Each box is in the space of its joint, because positions go through the inverse bind pose. The
  // result has one entry per bind pose; a joint that moves no vertex has none. A missing attribute
  // or an unexpected format gives an empty list.
  const auto* p = mesh.attribute(mesh_attributes::POSITION);
  const auto* j = mesh.attribute(mesh_attributes::JOINT_INDEX);
  const auto* w = mesh.attribute(mesh_attributes::JOINT_WEIGHT);
  if (!p || !j || !w) return {};
  const auto* pos = p->as<Vec3>();
  const auto* joints = j->as<std::array<std::uint16_t, 4>>();
  const auto* weights = w->as<Vec4>();
  if (!pos || !joints || !weights) return {};
  std::vector<std::optional<Aabb3d>> boxes(inverse_bindposes.size());
  const std::size_t n = std::min({pos->size(), joints->size(), weights->size()});
  for (std::size_t v = 0; v < n; ++v) {
    for (int k = 0; k < 4; ++k) {
      // Slots with zero weight don't move the vertex, and counting them would inflate the box of
      // whatever joint they name. The negated test skips NaN too.
      if (!((*weights)[v][k] > 0.0f)) continue;
      const std::uint16_t joint = (*joints)[v][k];
      if (joint >= inverse_bindposes.size()) continue;
      const Vec3 local = inverse_bindposes[joint].transform_point3((*pos)[v]);
      auto& b = boxes[joint];
      if (!b) b = Aabb3d::empty();
      b = b->grown_to(local);
    }
  }
  std::vector<std::optional<Aabb>> out(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i]) out[i] = Aabb::from_min_max(Vec3(boxes[i]->min), Vec3(boxes[i]->max));
  return out;
}

// Unlike skinned_aabb, this keeps the boxes in the mesh's own space and takes the number of joints
// from the data. It returns false, leaving earlier bounds in place, if an attribute is missing,
// has another format or is shorter than the positions.
bool generate_skinned_mesh_bounds(Mesh& mesh) {
  const auto* p = mesh.attribute(mesh_attributes::POSITION);
  const auto* j = mesh.attribute(mesh_attributes::JOINT_INDEX);
  const auto* w = mesh.attribute(mesh_attributes::JOINT_WEIGHT);
  if (!p || !j || !w) return false;
  const auto* pos = p->as<Vec3>();
  const auto* joints = j->as<std::array<std::uint16_t, 4>>();
  const auto* weights = w->as<Vec4>();
  if (!pos || !joints || !weights || joints->size() < pos->size() || weights->size() < pos->size()) return false;
  std::vector<std::optional<Aabb3d>> boxes;
  for (std::size_t v = 0; v < pos->size(); ++v) {
    for (int k = 0; k < 4; ++k) {
      if (!((*weights)[v][k] > 0.0f)) continue;
      const std::uint16_t joint = (*joints)[v][k];
      // Grows to the highest joint seen: if joint 5 comes first there are six entries, and 0 to 4
      // stay empty until a vertex uses them.
      if (joint >= boxes.size()) boxes.resize(joint + 1u);
      auto& b = boxes[joint];
      if (!b) b = Aabb3d::empty();
      b = b->grown_to((*pos)[v]);
    }
  }
  std::vector<std::optional<Aabb>> out(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i]) out[i] = Aabb::from_min_max(Vec3(boxes[i]->min), Vec3(boxes[i]->max));
  mesh.skinned_bounds = std::move(out);
  return true;
}

// joint_world[i] must lead to the world from the space in which box i was built. If the spans
// differ in length, the surplus is ignored.
std::optional<Aabb> skinned_world_aabb(std::span<const std::optional<Aabb>> joint_aabbs,
                                       std::span<const Affine3A> joint_world) {
  Aabb3d total = Aabb3d::empty();
  bool any = false;
  const std::size_t n = std::min(joint_aabbs.size(), joint_world.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!joint_aabbs[i]) continue;
    const Aabb& b = *joint_aabbs[i];
    for (int c = 0; c < 8; ++c) {
      // The bits of c choose the signs: c = 5 is binary 101 and gives +x, -y, +z. All eight
      // corners are needed, since after a rotation any of them can be the outermost.
      const Vec3A corner(c & 1 ? b.half_extents.x : -b.half_extents.x, c & 2 ? b.half_extents.y : -b.half_extents.y,
                         c & 4 ? b.half_extents.z : -b.half_extents.z);
      total = total.grown_to(Vec3(joint_world[i].transform_point3a(b.center + corner)));
    }
    any = true;
  }
  // With no joint box, total is still the empty starting box, which has no meaningful minimum or
  // maximum.
  if (!any) return std::nullopt;
  return Aabb::from_min_max(Vec3(total.min), Vec3(total.max));
}

}  // namespace fw
