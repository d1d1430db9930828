// Cost: one point-in-mesh test (a parity count over every face of the
// other mesh) per component instead of per vertex; the union-find and the
// component answers are two lists of the vertex count.

#include "kelvo/physics/narrow_phase/soft_contacts_classify.hpp"

#include <array>
#include <cmath>

#include "kelvo/physics/soft/checked_index.hpp"
#include "soft_contacts_geometry.hpp"

namespace kelvo::physics::soft_contacts {

using geometry::Vec3;
using soft_detail::at;

std::optional<NearestFacePoint> nearest_face_point(const CollisionMesh& mesh, const SoftBody& body, std::uint32_t face,
                                                   Vec3 p) {
  const std::span<const std::uint32_t> f = mesh.face(face);
  if (f.size() != 3) return std::nullopt;
  const std::array<Vec3, 3> x{mesh.vertex_position(body, f[0]), mesh.vertex_position(body, f[1]),
                              mesh.vertex_position(body, f[2])};
  static constexpr std::array<std::uint32_t, 3> LOCAL{0, 1, 2};
  const std::optional<FacePoint> fp = closest_face_point(x, LOCAL, p);
  if (!fp) return std::nullopt;
  return NearestFacePoint{fp->point, fp->weights[0] > 0.001f && fp->weights[1] > 0.001f && fp->weights[2] > 0.001f};
}

RefinedContact refine_vertex_face_contact(const SoftBody& face_body, const CollisionMesh& face_mesh, std::uint32_t face,
                                          Vec3 p, const SoftBody& vertex_body, const CollisionMesh& vertex_mesh,
                                          std::span<const std::uint32_t> neighbours, float skin_sum,
                                          std::optional<Vec3> d) {
  const std::span<const std::uint32_t> f = face_mesh.face(face);
  if (f.empty() || f.size() > 3) return {};
  std::array<Vec3, 3> x{};
  for (std::size_t k = 0; k < f.size(); ++k) x[k] = face_mesh.vertex_position(face_body, f[k]);
  static constexpr std::array<std::uint32_t, 3> LOCAL{0, 1, 2};
  const std::optional<FacePoint> fp =
      closest_face_point(std::span<const Vec3>(x.data(), f.size()), std::span(LOCAL.data(), f.size()), p);
  if (!fp) return {};
  Vec3 towards_vertex;
  if (d) {
    towards_vertex = *d;
  } else {
    // The triangle's own normal: the neighbours choose its sign, so an open
    // sheet (no outward normal) is re-aimed as well as a closed body.
    if (f.size() != 3 || neighbours.empty()) return {};
    const Vec3 c = cross(x[1] - x[0], x[2] - x[0]);
    const float inv = 1.f / std::sqrt(dot(c, c));
    if (!(std::isfinite(inv) && inv > 0.f)) return {};
    const std::optional<Vec3> n = c * inv;
    Vec3 mean;
    for (const std::uint32_t u : neighbours) mean = mean + vertex_mesh.vertex_position(vertex_body, u);
    mean = mean / static_cast<float>(neighbours.size());
    // The side of the face the vertex's own surface lies on; a mean
    // close to the plane cannot tell the sides apart.
    const float side = dot(mean - fp->point, *n);
    if (!(std::fabs(side) > 0.25f * skin_sum)) return {};
    towards_vertex = side > 0.f ? *n : -*n;
  }
  if (!(std::isfinite(towards_vertex.x) && std::isfinite(towards_vertex.y) && std::isfinite(towards_vertex.z)))
    return {};
  return {true, -towards_vertex, dot(p - fp->point, towards_vertex) - skin_sum};
}

std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t v) {
  while (parent[v] != v) {
    parent[v] = parent[parent[v]];
    v = parent[v];
  }
  return v;
}

void component_inside(const CollisionMesh& mesh, const SoftBody& body, std::span<const std::uint8_t> excluded,
                      std::span<const std::uint8_t> asked, const CollisionMesh& other, const SoftBody& other_body,
                      std::vector<std::uint8_t>& out) {
  const std::uint32_t n = mesh.vertex_count();
  out.assign(n, 0);
  std::vector<std::uint32_t> parent(n);
  std::vector<std::uint8_t> touched(n, 0);
  for (std::uint32_t v = 0; v < n; ++v) parent[v] = v;
  for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
    if (f < excluded.size() && excluded[f] == 1) continue;
    const MeshElement& e = mesh.faces[f];
    // Triangle meshes only (callers check `closed`): an index beyond the
    // vertices stops the program.
    for (const std::uint32_t v : e) at(touched, v) = 1;
    for (const std::uint32_t b : {e[1], e[2]}) {
      const std::uint32_t ra = find_root(parent, e[0]);
      const std::uint32_t rb = find_root(parent, b);
      if (ra != rb) parent[rb] = ra;
    }
  }
  // Per root: 0 unknown, 1 outside, 2 inside.
  std::vector<std::uint8_t> answer(n, 0);
  for (std::uint32_t v = 0; v < n; ++v) {
    if (at(mesh.vertex_face_offsets, v) == at(mesh.vertex_face_offsets, v + 1)) continue;
    if (!asked.empty() && !(v < asked.size() && asked[v] == 1)) continue;
    const Vec3 x = mesh.vertex_position(body, v);
    if (!touched[v]) {
      out[v] = other.contains_point(other_body, x) ? 1 : 0;
      continue;
    }
    const std::uint32_t r = find_root(parent, v);
    if (answer[r] == 0) answer[r] = other.contains_point(other_body, x) ? 2 : 1;
    out[v] = answer[r] == 2 ? 1 : 0;
  }
}

void classify_inside(const CollisionMesh& mesh, const SoftBody& body, std::span<const std::uint8_t> skip,
                     const CollisionMesh& other, const SoftBody& other_body, std::vector<std::uint8_t>& out) {
  component_inside(mesh, body, skip, {}, other, other_body, out);
}

}  // namespace kelvo::physics::soft_contacts
