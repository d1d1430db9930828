/*
 * Turns a plain description of particles, tetrahedra, triangles, edges and bends into a SoftBody,
 * or returns the first error found. build calls validate before anything else, since the later
 * steps index particles without a check of their own. Particles and cells come first, then the
 * surface, then the edges, because each later stage may be derived from the earlier ones. The
 * final steps compute surface flags, volume regions and colouring from the filled body.
 */
#include "kelvo/physics/soft/soft_body_builder.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <unordered_set>

#include "fw/core/fatal.hpp"
#include "fw/core/text.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/mesh_topology.hpp"
#include "kelvo/physics/soft/soft_body_coloring.hpp"
#include "kelvo/physics/soft/soft_body_volume.hpp"
#include "kelvo/physics/soft/vertex_geometry.hpp"

namespace kelvo::physics {

// Produces text such as "masses[3] must be finite and non-negative, got -1". The bracketed index
// is omitted when element is NO_INDEX.
std::string to_string(const SoftBodyDescriptionError& e) {
  std::string out = e.field;
  if (e.element != NO_INDEX) {
    out += '[';
    out += std::to_string(e.element);
    out += ']';
  }
  out += " must be " + e.expected + ", got ";
  // Indices print as integers, everything else as the float it was.
  if (std::isfinite(e.value) && e.value == std::floor(e.value) && std::fabs(e.value) < 1e15)
    out += std::to_string(static_cast<long long>(e.value));
  else
    fw::write_float_display(out, static_cast<float>(e.value));
  return out;
}

std::ostream& operator<<(std::ostream& os, const SoftBodyDescriptionError& e) { return os << to_string(e); }

namespace {

using Refusal = fw::Expected<void, SoftBodyDescriptionError>;

Refusal refuse(std::string field, std::uint32_t element, double value, std::string expected) {
  return fw::unexpected(SoftBodyDescriptionError{std::move(field), element, value, std::move(expected)});
}

// The callers name N explicitly, because it cannot be deduced from a vector that still has to
// convert to a span.
template <std::size_t N>
Refusal check_indices(const char* field, std::span<const std::array<std::uint32_t, N>> list, std::uint32_t n) {
  for (std::uint32_t i = 0; i < list.size(); ++i)
    for (const std::uint32_t p : list[i])
      if (p >= n) return refuse(field, i, p, "below the particle count " + std::to_string(n));
  return {};
}

// NaN fails every comparison, so each range test is written to pass only
// finite values inside the range.
Refusal check_at_least_zero(const std::string& field, float v) {
  if (std::isfinite(v) && v >= 0.f) return {};
  return refuse(field, NO_INDEX, v, "finite and non-negative");
}
Refusal check_above_zero(const std::string& field, float v) {
  if (std::isfinite(v) && v > 0.f) return {};
  return refuse(field, NO_INDEX, v, "finite and positive");
}
Refusal check_finite_value(const std::string& field, float v) {
  if (std::isfinite(v)) return {};
  return refuse(field, NO_INDEX, v, "finite");
}
Refusal check_softness(const std::string& field, SpringCoefficients s) {
  if (auto r = check_at_least_zero(field + ".natural_frequency", s.natural_frequency); !r) return r;
  return check_at_least_zero(field + ".damping_ratio", s.damping_ratio);
}

// Checks run in a fixed order and stop at the first failure, so a material with several bad values
// reports one of them. The optional tear limits are checked only when set, and must then be above
// zero.
Refusal check_material(const SoftBodyMaterial& m) {
  const std::pair<const char*, SpringCoefficients> springs[] = {
      {"material.edge_softness", m.edge_softness},
      {"material.bend_softness", m.bend_softness},
      {"material.volume_softness", m.volume_softness},
      {"material.shape_matching_softness", m.shape_matching_softness},
  };
  for (const auto& [name, s] : springs)
    if (auto r = check_softness(name, s); !r) return r;
  const std::pair<const char*, float> non_negative[] = {
      {"material.young_modulus", m.young_modulus},
      {"material.elastic_damping_ratio", m.elastic_damping_ratio},
      {"material.plastic_yield", m.plastic_yield},
      {"material.plastic_creep", m.plastic_creep},
      {"material.plastic_max", m.plastic_max},
      {"material.deformation_damping", m.deformation_damping},
      {"material.edge_plastic_yield", m.edge_plastic_yield},
      {"material.edge_plastic_creep", m.edge_plastic_creep},
      {"material.edge_plastic_max", m.edge_plastic_max},
      {"material.tear_smoothing", m.tear_smoothing},
  };
  for (const auto& [name, v] : non_negative)
    if (auto r = check_at_least_zero(name, v); !r) return r;
  // The Lamé parameters divide by 1 − 2ν and 1 + ν.
  if (!(std::isfinite(m.poisson_ratio) && m.poisson_ratio >= 0.f && m.poisson_ratio < 0.5f))
    return refuse("material.poisson_ratio", NO_INDEX, m.poisson_ratio, "finite and in [0, 0.5)");
  if (static_cast<std::uint8_t>(m.edge_plastic_flow) > 2)
    return refuse("material.edge_plastic_flow", NO_INDEX, static_cast<std::uint8_t>(m.edge_plastic_flow),
                  "0, 1 or 2");
  if (m.tear_strain)
    if (auto r = check_above_zero("material.tear_strain", *m.tear_strain); !r) return r;
  if (m.tear_force)
    if (auto r = check_above_zero("material.tear_force", *m.tear_force); !r) return r;
  return check_above_zero("material.interior_strength", m.interior_strength);
}

// The caller must rule out a zero determinant; init_cell_record does so through its volume
// threshold.
Mat3 inverse_of(const Mat3& m, float det) {
  const Vec3 c0 = m.cols[0], c1 = m.cols[1], c2 = m.cols[2];
  // Rows of the inverse are the cross products of the other two columns.
  return Mat3::from_rows(cross(c1, c2) / det, cross(c2, c0) / det, cross(c0, c1) / det);
}

// Keeps the argument order, so the caller must sort the pair first for both directions of an edge
// to match.
std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

}  // namespace

fw::Expected<void, SoftBodyDescriptionError> SoftBodyBuilder::validate() const {
  // The count is checked before it is narrowed to 32 bits, and each index test below relies on
  // that n.
  if (positions.size() > MAX_SOFT_PARTICLES)
    return refuse("positions", NO_INDEX, static_cast<double>(positions.size()),
                  "at most " + std::to_string(MAX_SOFT_PARTICLES) + " particles");
  const auto n = static_cast<std::uint32_t>(positions.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    const Vec3 p = positions[i];
    for (const float c : {p.x, p.y, p.z})
      if (!std::isfinite(c)) return refuse("positions", i, c, "finite");
  }
  // Per-particle masses apply only when there is one for each particle; otherwise uniform_mass is
  // used and checked. build makes the same choice, so the two conditions must stay in step.
  if (masses.size() == n) {
    for (std::uint32_t i = 0; i < n; ++i)
      if (!(std::isfinite(masses[i]) && masses[i] >= 0.f))
        return refuse("masses", i, masses[i], "finite and non-negative");
  } else if (auto r = check_at_least_zero("uniform_mass", uniform_mass); !r) {
    return r;
  }
  if (auto r = check_indices<4>("tetrahedra", tetrahedra, n); !r) return r;
  if (surface_triangles)
    if (auto r = check_indices<3>("surface_triangles", *surface_triangles, n); !r) return r;
  if (edges)
    if (auto r = check_indices<2>("edges", *edges, n); !r) return r;
  if (auto r = check_indices<2>("extra_edges", extra_edges, n); !r) return r;
  // Only the values are checked here, not the edge numbers, because the edge list does not exist
  // until build has made it.
  for (std::uint32_t i = 0; i < edge_values.size(); ++i)
    if (!std::isfinite(edge_values[i].value)) return refuse("edge_values", i, edge_values[i].value, "finite");
  for (std::uint32_t i = 0; i < edge_overrides.size(); ++i)
    for (const float v : {edge_overrides[i].softness.natural_frequency, edge_overrides[i].softness.damping_ratio})
      if (!(std::isfinite(v) && v >= 0.f)) return refuse("edge_overrides", i, v, "finite and non-negative");
  if (auto r = check_indices<4>("bends", bends, n); !r) return r;
  for (std::uint32_t i = 0; i < attachments.size(); ++i) {
    const ParticleAttachment& a = attachments[i];
    if (a.particle >= n)
      return refuse("attachments", i, a.particle, "below the particle count " + std::to_string(n));
    for (const float c : {a.local_point.x, a.local_point.y, a.local_point.z})
      if (!std::isfinite(c)) return refuse("attachments", i, c, "finite");
  }
  if (auto r = check_material(material); !r) return r;
  if (static_cast<std::uint8_t>(element_model) > 2)
    return refuse("element_model", NO_INDEX, static_cast<std::uint8_t>(element_model), "0, 1 or 2");
  if (auto r = check_finite_value("gravity_scale", gravity_scale); !r) return r;
  if (auto r = check_at_least_zero("linear_damping", linear_damping); !r) return r;
  if (auto r = check_above_zero("rest_volume_scale", rest_volume_scale); !r) return r;
  if (auto r = check_at_least_zero("displacement_allowance", displacement_allowance); !r) return r;
  if (surface_selection)
    for (std::uint32_t i = 0; i < surface_selection->size(); ++i)
      if ((*surface_selection)[i] >= n)
        return refuse("surface_selection", i, (*surface_selection)[i], "below the particle count " + std::to_string(n));
  return {};
}

// Each face is wound so that its normal points out of a cell of positive volume. With a at the
// origin and b, c, d on the x, y and z axes, face {a, c, b} has a normal along -z.
std::array<std::array<std::uint32_t, 3>, 4> tetrahedron_faces(const std::array<std::uint32_t, 4>& t) {
  const auto [a, b, c, d] = t;
  return {{{a, c, b}, {a, b, d}, {a, d, c}, {b, c, d}}};
}

// Sorting makes the key independent of winding, so both cells at a common face produce the same
// one. Each index gets 21 bits, so keys are distinct only for indices below 2097152.
std::uint64_t face_key(std::array<std::uint32_t, 3> f) {
  std::sort(f.begin(), f.end());
  return (std::uint64_t{f[0]} << 42) | (std::uint64_t{f[1]} << 21) | f[2];
}

// A face counted once has a cell on one side only and is boundary; a face between two cells is
// counted twice and dropped. The counts must come from the same faces, as a missing key is fatal.
// Input order and winding are kept.
std::vector<std::array<std::uint32_t, 3>> keep_boundary_faces(std::span<const std::array<std::uint32_t, 3>> faces,
                                                              const FaceCounts& counts) {
  std::vector<std::array<std::uint32_t, 3>> kept;
  for (const auto& f : faces) {
    const auto it = counts.find(face_key(f));
    if (it == counts.end()) fw::fatal("keep_boundary_faces: a face missing from its count map");
    if (it->second == 1) kept.push_back(f);
  }
  return kept;
}

SoftParticle init_particle_record(Vec3 position, float mass, bool pinned, Vec3 centre) {
  SoftParticle p;
  p.position = position;
  p.rest_position = position - centre;
  p.reference_position = p.rest_position;
  p.mass = mass;
  // An inverse mass of zero marks a particle that is pinned or has practically no mass, and avoids
  // dividing by zero. A pinned particle keeps its real value in mass.
  p.inverse_mass = (pinned || std::fabs(mass) <= 1e-20f) ? 0.f : 1.f / mass;
  return p;
}

SoftBodyEdge init_edge_record(std::span<const Vec3> positions, std::array<std::uint32_t, 2> edge, bool structural) {
  SoftBodyEdge e;
  e.particles = edge;
  e.rest_length = norm(soft_detail::at(positions, edge[0]) - soft_detail::at(positions, edge[1]));
  e.structural = structural ? 1 : 0;
  return e;
}

// The first two indices are the hinge and the last two the wing tips, the same order and angle
// convention as soft_bend::dihedral_angle, so a body in its built pose starts with no bend error.
SoftBodyBend init_bending_record(std::span<const Vec3> positions, std::array<std::uint32_t, 4> quad) {
  const Vec3 e = soft_detail::at(positions, quad[0]);
  const Vec3 f = soft_detail::at(positions, quad[1]);
  const Vec3 g = soft_detail::at(positions, quad[2]);
  const Vec3 h = soft_detail::at(positions, quad[3]);
  const Vec3 u = cross(f - e, g - e);
  const Vec3 w = cross(f - e, h - e);
  SoftBodyBend b;
  b.particles = quad;
  const float uu = norm_squared(u), ww = norm_squared(w);
  // A wing of zero area has no normal, so the rest angle then keeps its default.
  if (uu != 0.f && ww != 0.f)
    b.rest_angle = std::acos(std::clamp(dot(u, w) / (std::sqrt(uu) * std::sqrt(ww)), -1.f, 1.f));
  return b;
}

SoftBodyCell init_cell_record(std::span<const Vec3> positions, std::array<std::uint32_t, 4> t) {
  const auto edge_matrix = [&](const std::array<std::uint32_t, 4>& q) {
    const Vec3 a = soft_detail::at(positions, q[0]);
    return Mat3::from_columns(soft_detail::at(positions, q[1]) - a, soft_detail::at(positions, q[2]) - a,
                              soft_detail::at(positions, q[3]) - a);
  };
  Mat3 m = edge_matrix(t);
  float det = m.determinant();
  // A negative determinant means inverted winding. Exchanging two corners flips the sign, so
  // stored cells have a non-negative volume and tetrahedron_faces winds their faces outward. The
  // matrix is rebuilt because its columns changed places.
  if (det / 6.f < 0.f) {
    std::swap(t[1], t[2]);
    m = edge_matrix(t);
    det = m.determinant();
  }
  SoftBodyCell c;
  c.particles = t;
  c.rest_volume = det / 6.f;
  // The determinant is six times the volume: unit legs along the axes give 1 and 1/6. A nearly
  // flat cell gets a zero matrix instead of a division by a tiny determinant.
  c.inverse_rest = std::fabs(c.rest_volume) <= DEGENERATE_CELL_VOLUME ? Mat3::zeros() : inverse_of(m, det);
  return c;
}

fw::Expected<SoftBody, SoftBodyDescriptionError> SoftBodyBuilder::build() const {
  if (auto r = validate(); !r) return fw::unexpected(r.error());
  const auto n = static_cast<std::uint32_t>(positions.size());
  SoftBody body;
  body.settings = settings;
  body.user_data = user_data;
  body.material = material;
  body.element_model = element_model;
  body.gravity_scale = gravity_scale;
  body.linear_damping = linear_damping;
  body.rest_volume_scale = rest_volume_scale;
  body.displacement_allowance = displacement_allowance;
  body.may_sleep = may_sleep ? 1 : 0;

  std::vector<float> m(n, 0.f);
  if (masses.size() == n)
    m = masses;
  else if (uniform_mass != 0.f)
    m.assign(n, uniform_mass);
  std::vector<std::uint8_t> is_pinned(n, 0);
  // Pinned indices are not covered by validate, so those out of range are skipped here.
  for (const std::uint32_t p : pinned)
    if (p < n) is_pinned[p] = 1;
  float total = 0.f;
  Vec3 weighted;
  for (std::uint32_t i = 0; i < n; ++i) {
    total += m[i];
    weighted = weighted + positions[i] * m[i];
  }
  // The centre of mass uses the real masses, pinned particles included. With no mass at all the
  // division is skipped.
  const Vec3 centre = total > 0.f ? weighted / total : weighted;
  body.build_centre = centre;
  body.particles.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i)
    body.particles.push_back(init_particle_record(positions[i], m[i], is_pinned[i] != 0, centre));

  body.cells.reserve(tetrahedra.size());
  for (const auto& t : tetrahedra) body.cells.push_back(init_cell_record(positions, t));

  // A surface list that is present wins even when it is empty, which suppresses the derived one.
  if (surface_triangles) {
    body.surface_triangles = *surface_triangles;
  } else if (!body.cells.empty()) {
    std::vector<std::array<std::uint32_t, 3>> faces;
    faces.reserve(body.cells.size() * 4);
    FaceCounts counts;
    // Uses the stored cells rather than the input tetrahedra, because their corners may have been
    // exchanged to fix the winding.
    for (const SoftBodyCell& c : body.cells)
      for (const auto& f : tetrahedron_faces(c.particles)) {
        faces.push_back(f);
        ++counts[face_key(f)];
      }
    body.surface_triangles = keep_boundary_faces(faces, counts);
  }

  // Edges from cells or triangles are structural; in a body of nothing
  // but edges each edge is an element of its own.
  const bool structural = !body.cells.empty() || !body.surface_triangles.empty();
  std::vector<std::array<std::uint32_t, 2>> pairs;
  // A given edge list is taken as it stands, duplicates included. Otherwise each cell offers its
  // six vertex pairs, and the set keeps one copy of an edge common to several cells.
  if (edges) {
    pairs = *edges;
  } else if (!tetrahedra.empty() && derive_edges) {
    std::unordered_set<std::uint64_t> seen;
    for (const SoftBodyCell& c : body.cells)
      for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
          const std::uint32_t a = std::min(c.particles[i], c.particles[j]);
          const std::uint32_t b = std::max(c.particles[i], c.particles[j]);
          if (seen.insert(pair_key(a, b)).second) pairs.push_back({a, b});
        }
  }
  body.edges.reserve(pairs.size() + extra_edges.size());
  for (const auto& e : pairs) body.edges.push_back(init_edge_record(positions, e, structural));
  // Extra edges follow the others and are not compared with them. This order fixes the numbers
  // used by marked_edges, edge_values and edge_overrides: one tetrahedron with derived edges takes
  // 0 to 5, so its first extra edge is 6.
  for (const auto& e : extra_edges) {
    body.edges.push_back(init_edge_record(positions, e, structural));
    body.edges.back().bend = 1;
  }
  const auto edge_count = static_cast<std::uint32_t>(body.edges.size());
  for (const std::uint32_t e : marked_edges)
    if (e < edge_count) body.edges[e].bend = 1;
  // Edge numbers past the end are ignored, negative strengths become 0, and the last entry for an
  // edge wins.
  for (const EdgeValue& v : edge_values)
    if (v.edge < edge_count) body.edges[v.edge].strength = std::max(v.value, 0.f);
  for (const EdgeOverride& o : edge_overrides)
    if (o.edge < edge_count) body.edges[o.edge].softness = o.softness;

  body.bends.reserve(bends.size());
  for (const auto& q : bends) body.bends.push_back(init_bending_record(positions, q));
  body.attachments = attachments;

  // Needs no bounds check, since these indices come from lists that validate has already compared
  // with the particle count.
  for (const auto& t : body.surface_triangles)
    for (const std::uint32_t p : t) body.particles[p].on_surface = 1;
  body.surface_closed = is_closed_triangle_mesh(body.surface_triangles) ? 1 : 0;
  body.surface_triangle_cells = map_triangles_to_tetrahedra(body.surface_triangles, body.cells);
  body.volume_regions = build_volume_constraints(body, positions);
  // The request for volume preservation holds only if at least one region was built.
  body.preserve_volume = (preserve_volume && !body.volume_regions.empty()) ? 1 : 0;
  // Colouring comes after all element lists are filled, so a step that adds or reorders elements
  // belongs above it.
  colour_soft_body(body);
  body.changed = 1;
  return body;
}

}  // namespace kelvo::physics
