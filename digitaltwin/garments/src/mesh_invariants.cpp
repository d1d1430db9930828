/*
 * Checks garment meshes and returns the first broken rule as an error with a kind, a position and
 * a text. One entry point checks the builder while its parts, welds and seams are still separate,
 * another the finished mesh with its packed indices, and a third the stricter rule that parts
 * cover the vertex list without gaps. The first two test list lengths, then indices, then values,
 * because later steps rely on earlier ones. Nothing here changes a mesh.
 */
#include "kelvo/digitaltwin/garments/mesh_invariants.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvo::garments {

namespace {

using Result = fw::Expected<void, MeshInvariantError>;

// Unit within the rounding of one normalisation in f32.
constexpr float UNIT_TOLERANCE = 1e-4f;

// The meaning of at depends on the kind: an entry in a list for bad values, the list's size for
// wrong lengths, a triangle number for triangles across parts.
Result fail(MeshInvariantKind kind, std::size_t at, std::string what) {
  return fw::unexpected(MeshInvariantError{kind, at, std::move(what)});
}

// Every per-vertex attribute has one entry per position.
Result check_length(std::size_t size, std::size_t vertex_count, const char* name) {
  if (size != vertex_count)
    return fail(MeshInvariantKind::AttributeLength, size,
                std::string(name) + " has " + std::to_string(size) + " entries for " + std::to_string(vertex_count) +
                    " vertices");
  return {};
}

// Serves the vector types. The plain float overload below wins for scalar lists such as sway, so
// check_finite can take either.
template <class V>
bool finite(const V& v) {
  return v.is_finite();
}
bool finite(float v) { return std::isfinite(v); }

template <class List>
Result check_finite(const List& list, const char* name) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!finite(list[i])) return fail(MeshInvariantKind::NonFinite, i, std::string(name) + " holds a non-finite value");
  return {};
}

// Run check_finite first: a NaN length compares false against the tolerance and would pass here. A
// length of 1.00005 is accepted, 1.0002 is not.
Result check_units(const std::vector<fw::Vec3>& normals, const std::vector<fw::Vec4>& tangents) {
  for (std::size_t i = 0; i < normals.size(); ++i)
    if (std::abs(normals[i].length() - 1.0f) > UNIT_TOLERANCE)
      return fail(MeshInvariantKind::NotUnit, i, "normal is not unit length");
  for (std::size_t i = 0; i < tangents.size(); ++i) {
    if (std::abs(tangents[i].xyz().length() - 1.0f) > UNIT_TOLERANCE)
      return fail(MeshInvariantKind::NotUnit, i, "tangent is not unit length");
    // Compared exactly, since w is a sign and not a measured value.
    if (tangents[i].w != 1.0f && tangents[i].w != -1.0f)
      return fail(MeshInvariantKind::NotUnit, i, "tangent handedness is not +1 or -1");
  }
  return {};
}

// A template because the finished mesh stores its indices in more than one width. An empty list
// passes; 7 indices fail as a partial triangle before any value is looked at.
template <class Indices>
Result check_indices(const Indices& indices, std::size_t vertex_count) {
  if (indices.size() % 3 != 0)
    return fail(MeshInvariantKind::PartialTriangle, indices.size(), "index count is not a multiple of 3");
  for (std::size_t i = 0; i < indices.size(); ++i)
    if (static_cast<std::size_t>(indices[i]) >= vertex_count)
      return fail(MeshInvariantKind::IndexOutOfRange, i,
                  "index " + std::to_string(indices[i]) + " is not below the vertex count " +
                      std::to_string(vertex_count));
  return {};
}

}  // namespace

// Reads like "normal is not unit length (at 12)".
std::string MeshInvariantError::display() const { return what + " (at " + std::to_string(at) + ")"; }

// Gaps between parts are allowed here; check_part_tiling is the one that forbids them.
Result check_garment_builder(const GarmentMeshBuilder& b) {
  const std::size_t n = b.positions.size();
  const auto length = [n](std::size_t size, const char* name) { return check_length(size, n, name); };
  // All six results are computed before the loop starts; the first failure in the listed order is
  // the one reported.
  for (const Result& r : {length(b.normals.size(), "normals"), length(b.sway.size(), "sway"),
                          length(b.sway_aux.size(), "sway_aux"), length(b.colors.size(), "colors"),
                          length(b.uvs.size(), "uvs"), length(b.tangents.size(), "tangents")})
    if (!r) return r;
  // May be shorter than the vertex list, or empty, but not longer.
  if (b.detail_uvs.size() > n)
    return fail(MeshInvariantKind::DetailUvLength, b.detail_uvs.size(), "detail_uvs is longer than the vertex list");
  if (Result r = check_indices(b.indices, n); !r) return r;

  // First vertex not yet claimed by a part. After a part covering 0 to 9 it is 10: a next part
  // starting at 12 passes, one starting at 8 fails. Parts must therefore be stored in vertex
  // order.
  std::uint64_t next_free = 0;
  for (std::size_t i = 0; i < b.parts.size(); ++i) {
    const GarmentPart& p = b.parts[i];
    if (p.closed && p.segments == 0) return fail(MeshInvariantKind::PartShape, i, "closed part has no segment");
    if (p.first_vertex < next_free) return fail(MeshInvariantKind::PartOrder, i, "part starts inside the previous part");
    const std::uint64_t end = p.first_vertex + p.vertex_count();
    if (end > n) return fail(MeshInvariantKind::PartOutOfRange, i, "part runs past the vertex list");
    next_free = end;
  }
  for (std::size_t i = 0; i < b.welds.size(); ++i)
    if (b.welds[i].target >= n || b.welds[i].source >= n)
      return fail(MeshInvariantKind::PairOutOfRange, i, "weld pair names a missing vertex");
  for (std::size_t i = 0; i < b.seams.size(); ++i)
    if (b.seams[i].a >= n || b.seams[i].b >= n)
      return fail(MeshInvariantKind::PairOutOfRange, i, "seam pair names a missing vertex");

  // Has to come before check_units, which cannot detect NaN.
  for (const Result& r : {check_finite(b.positions, "positions"), check_finite(b.normals, "normals"),
                          check_finite(b.sway, "sway"), check_finite(b.sway_aux, "sway_aux"),
                          check_finite(b.colors, "colors"), check_finite(b.uvs, "uvs"),
                          check_finite(b.tangents, "tangents"), check_finite(b.detail_uvs, "detail_uvs")})
    if (!r) return r;
  return check_units(b.normals, b.tangents);
}

// Same order of checks as for the builder, with the index width in place of parts and pairs.
Result check_garment_mesh(const GarmentMeshData& m) {
  const std::size_t n = m.positions.size();
  const auto length = [n](std::size_t size, const char* name) { return check_length(size, n, name); };
  // A missing uvs_1 is compared as n against n and so passes.
  for (const Result& r : {length(m.normals.size(), "normals"), length(m.tangents.size(), "tangents"),
                          length(m.uvs.size(), "uvs"), length(m.colors.size(), "colors"),
                          length(m.uvs_1 ? m.uvs_1->size() : n, "uvs_1")})
    if (!r) return r;
  // The width must match the vertex count exactly: 65535 vertices need 16-bit indices, 65536 need
  // 32-bit ones. At the limit the highest valid index is 65534, so the value 65535 is never used
  // as an index.
  const bool narrow = m.uses_u16_indices();
  if (narrow && n > 65535)
    return fail(MeshInvariantKind::IndexWidth, n, "16-bit indices for more than 65535 vertices");
  if (!narrow && n <= 65535)
    return fail(MeshInvariantKind::IndexWidth, n, "32-bit indices for 65535 vertices or fewer");
  // Instantiates check_indices for whichever index list the variant holds.
  const Result indices = std::visit([&](const auto& v) { return check_indices(v, n); }, m.indices);
  if (!indices) return indices;
  for (const Result& r : {check_finite(m.positions, "positions"), check_finite(m.normals, "normals"),
                          check_finite(m.tangents, "tangents"), check_finite(m.uvs, "uvs"),
                          check_finite(m.colors, "colors")})
    if (!r) return r;
  if (m.uvs_1)
    if (Result r = check_finite(*m.uvs_1, "uvs_1"); !r) return r;
  return check_units(m.normals, m.tangents);
}

// Requires indices already known to be in range, as check_garment_builder establishes, because
// they are used directly as subscripts into owner.
Result check_part_tiling(const GarmentMeshBuilder& b) {
  std::uint64_t next = 0;
  // Part number of every vertex, to place each triangle.
  std::vector<std::uint32_t> owner(b.positions.size(), 0);
  // Each part must start exactly where the one before ended: after vertices 0 to 9 the next
  // first_vertex has to be 10.
  for (std::size_t i = 0; i < b.parts.size(); ++i) {
    const GarmentPart& p = b.parts[i];
    if (p.first_vertex != next)
      return fail(MeshInvariantKind::PartGap, i,
                  "part starts at " + std::to_string(p.first_vertex) + ", not at " + std::to_string(next));
    next = p.first_vertex + p.vertex_count();
    // Tested before the fill, which would otherwise write past the end of owner.
    if (next > owner.size()) return fail(MeshInvariantKind::PartOutOfRange, i, "part runs past the vertex list");
    std::fill(owner.begin() + static_cast<std::ptrdiff_t>(p.first_vertex), owner.begin() + static_cast<std::ptrdiff_t>(next),
              static_cast<std::uint32_t>(i));
  }
  // Also covers a builder without parts: it passes only if it has no vertices either.
  if (next != b.positions.size())
    return fail(MeshInvariantKind::PartGap, b.parts.size(), "vertices after the last part belong to no part");
  // A triangle belongs to the part of its first corner, and the other two must agree. The error
  // reports t / 3, so indices 9 to 11 are triangle 3.
  for (std::size_t t = 0; t + 2 < b.indices.size(); t += 3) {
    const std::uint32_t part = owner[b.indices[t]];
    if (owner[b.indices[t + 1]] != part || owner[b.indices[t + 2]] != part)
      return fail(MeshInvariantKind::TriangleAcrossParts, t / 3, "triangle joins two parts");
  }
  return {};
}

}  // namespace kelvo::garments
