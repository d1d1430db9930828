/*
 * Turns the strands of a groom into triangle lists, either as a fresh set of buffers or by
 * rewriting the positions, normals and tangents of an existing mesh. Both ways run through
 * fill_fiber_mesh, which counts and reserves first, then copies each strand it draws, bends the
 * copy by the guide points if there are any, and emits it as a tube or as flat ribbons. Level 1 is
 * the finest and level 4 the coarsest. An update leaves texture coordinates, colours and indices
 * as built, so it must use the same groom and level as the build or the vertex order no longer
 * fits.
 */
#include "kelvo/digitaltwin/wardrobe_hair/fiber_mesh.hpp"

#include <cmath>
#include <string>

#include "fw/core/fatal.hpp"
#include "groom_math.hpp"
#include "kelvo/digitaltwin/hair/strand_polyline.hpp"

namespace kelvo::digitaltwin::hair::groom {

using fw::Vec3;
using namespace detail;

namespace {

void check_level(std::uint32_t level) {
  // The level divides the strand index (stride); anything else is a
  // programming error upstream.
  if (level < 1 || level > 4)
    fw::fatal("hair fibre detail level must be 1 to 4, got " + std::to_string(level));
}

// Displacement of guide point `i` from its rest position; a guide or point
// the physics has not delivered counts as not displaced.
Vec3 guide_offset(const Groom& g, const GuidePoints& guides, std::size_t guide, std::size_t i) {
  if (guide >= guides.size() || guide >= g.strands.size()) return {};
  const auto& moved = guides[guide];
  const auto& rest = g.strands[guide];
  if (i >= moved.size() || i >= rest.size()) return {};
  return moved[i] - rest[i];
}

// Displacement of guide `guide` at strand parameter t in [0, 1].
Vec3 guide_offset_at(const Groom& g, const GuidePoints& guides, std::size_t guide, float t) {
  if (guide >= g.strands.size()) return {};
  const std::size_t nx = g.strands[guide].size();
  // A guide with fewer than two points has no segment to interpolate on, and nx - 2 would wrap
  // around below.
  if (nx < 2) return {};
  const float k = static_cast<float>(nx - 1) * t;
  // Keeps the pair i, i + 1 inside the guide: with nx = 5 and t = 1, k is 4, i is held at 3 and f
  // becomes 1, which selects the last point.
  const std::size_t i = std::min(static_cast<std::size_t>(k), nx - 2);
  const float f = k - static_cast<float>(i);
  return guide_offset(g, guides, guide, i) * (1.0f - f) + guide_offset(g, guides, guide, i + 1) * f;
}

// Bends `pts` in place. A strand below `guide_count` follows its own guide point for point; the
// others blend the two guides from Groom::bind_guides by strand parameter, because their point
// counts may differ. A strand with neither keeps its rest shape.
void deform(const Groom& g, const GuidePoints& guides, std::uint64_t guide_count, std::size_t m,
            std::vector<Vec3>& pts) {
  const std::size_t n = pts.size();
  const float weight = g.params[m].motion_weight;
  // Stiffer strands may move less far: a motion weight of 0.5 limits the displacement to 0.037, a
  // weight of 1 to 0.067.
  const float cap = 0.007f + 0.06f * weight;
  // The first two points are skipped, so the root and the direction in which the strand leaves it
  // stay fixed.
  for (std::size_t d = 2; d < n; ++d) {
    const float t = static_cast<float>(d) / static_cast<float>(n - 1);
    Vec3 disp{};
    if (m < guide_count) {
      disp = guide_offset(g, guides, m, d);
    } else if (m < g.bindings.size()) {
      const GuideBinding& b = g.bindings[m];
      disp = guide_offset_at(g, guides, b.guide_a, t) * b.weight_a + guide_offset_at(g, guides, b.guide_b, t) * b.weight_b;
    }
    const float len = disp.length();
    if (len > cap) disp = disp * (cap / len);
    // Motion fades in along the strand: none up to t = 0.18, half at t = 0.395, full from t =
    // 0.61.
    const Vec3 delta = disp * (weight * smooth((t - 0.18f) / 0.43f));
    const Vec3 p = pts[d] + delta;
    // A negative dot product means the point moves towards the origin, so that case goes through
    // the chart's push_outside; outward moves skip the call.
    pts[d] = delta.dot(pts[d]) < 0.0f ? g.chart->push_outside(p, 0.0015f) : p;
  }
}

// Working storage for one fill, reused from strand to strand so the vectors keep their capacity.
// The ring tables must be filled before the first call of tube().
struct Scratch {
  std::vector<Vec3> points;
  std::vector<Vec3> dense;
  std::vector<StrandFrame> frames;
  // sin and cos of the ring steps k = 0..sides; one table per level.
  std::vector<float> ring_sin, ring_cos;
};

std::uint32_t tube_sides(std::uint32_t level) { return level == 1 ? 6 : 4; }

// Counts the steps along a tube, so rings + 1 cross-sections are drawn. Five points give 8 steps
// at level 1 and 4 at the others; n must be at least 2.
std::uint32_t tube_rings(std::size_t n, std::uint32_t level) {
  const auto segments = static_cast<std::uint32_t>(n - 1);
  return level == 1 ? std::max<std::uint32_t>(segments * 2, 4) : std::max<std::uint32_t>(segments, 4);
}

// Points a flat strand of n points is drawn with.
std::size_t flat_points(std::size_t n, std::uint32_t level, bool reduce) {
  // These cases must mirror the branches in flat(), because the reserved sizes are computed from
  // them. Level 1 adds a midpoint to every segment, hence n + (n - 1).
  if (level == 1) return 2 * n - 1;
  if (reduce && level == 3 && n > 6) return 6;
  if (reduce && level == 4 && n > 4) return 4;
  return n;
}

// Sweeps one ring of vertices along the strand per ply. Several plies wind around the common
// centre line by 62 radians, almost ten turns, from root to tip; a single ply stays on the line.
void tube(FiberMeshBuffers& out, const StrandParams& sp, std::span<const Vec3> pts, std::uint32_t level,
          Scratch& s) {
  const std::size_t n = pts.size();
  const std::uint32_t sides = tube_sides(level);
  const std::uint32_t rings = tube_rings(n, level);
  Vec3 normal = perpendicular_from_axis((pts[1] - pts[0]).normalize_or_zero());
  s.frames.clear();
  strand_frames(pts, normal, 0, static_cast<std::uint32_t>(n), s.frames);
  const std::uint32_t plies = std::max<std::uint32_t>(sp.plies, 1);
  const float c = sp.shade;
  for (std::uint32_t p = 0; p < plies; ++p) {
    const auto base = static_cast<std::uint32_t>(out.positions.size());
    // Spreads the plies evenly around the centre line: three plies start at 0, 2.09 and 4.19
    // radians, plus the strand's twist.
    const float phase = TAU * static_cast<float>(p) / static_cast<float>(plies) + sp.twist;
    for (std::uint32_t r = 0; r <= rings; ++r) {
      const float lp = static_cast<float>(r) / static_cast<float>(rings);
      const float kf = lp * static_cast<float>(n - 1);
      // The last ring has kf = n - 1; without the limit pts[i + 1] would read past the end.
      const std::size_t i = std::min(static_cast<std::size_t>(kf), n - 2);
      const float f = kf - static_cast<float>(i);
      const StrandFrame& fr = s.frames[i];
      const float a = 62.0f * lp + phase;
      // The fourth power keeps the taper near the tip: the width factor is still about 0.96
      // halfway and drops to 0.29 at the end.
      const float rho = (1.0f - 0.71f * lp * lp * lp * lp) * sp.width;
      const float offset = plies == 1 ? 0.0f : 0.53f * rho;
      const float radius = plies == 1 ? rho : 0.64f * rho;
      const Vec3 centre = pts[i] * (1.0f - f) + pts[i + 1] * f + (fr.b * std::sin(a) + fr.n * std::cos(a)) * offset;
      const fw::Vec4 tangent(fr.t.x, fr.t.y, fr.t.z, 1.0f);
      // The ring closes with a duplicate vertex at k = sides, so the texture coordinate can reach
      // 1 there instead of jumping back to 0.
      for (std::uint32_t k = 0; k <= sides; ++k) {
        const Vec3 nrm = fr.b * s.ring_sin[k] + fr.n * s.ring_cos[k];
        out.positions.push_back(centre + nrm * radius);
        out.normals.push_back(nrm);
        out.tangents.push_back(tangent);
        if (out.positions_only) continue;
        out.uvs.emplace_back(static_cast<float>(k) / static_cast<float>(sides), 0.54f + 0.236f * lp);
        out.colours.emplace_back(c, c, c, 1.0f);
      }
      if (out.positions_only || r == 0) continue;
      for (std::uint32_t k = 0; k < sides; ++k) {
        // Each ring holds sides + 1 vertices. With base 0, four sides, r = 1 and k = 0, prev is 0
        // and cur is 5, giving the triangles 0, 5, 1 and 5, 6, 1.
        const std::uint32_t prev = base + (r - 1) * (sides + 1) + k, cur = base + r * (sides + 1) + k;
        out.indices.insert(out.indices.end(), {prev, cur, prev + 1, cur, cur + 1, prev + 1});
      }
    }
  }
}

void flat(FiberMeshBuffers& out, const StrandParams& sp, const std::vector<Vec3>& pts, std::uint32_t level,
          bool reduce, float width_factor, Scratch& s) {
  const std::size_t n = pts.size();
  s.dense.clear();
  if (level == 1) {
    for (std::size_t i = 0; i + 1 < n; ++i) {
      // At either end the missing neighbour is replaced by the end point itself.
      const Vec3 prev = pts[i == 0 ? 0 : i - 1];
      const Vec3 next = pts[std::min(i + 2, n - 1)];
      s.dense.push_back(pts[i]);
      // Four-point midpoint, which follows the curve rather than the chord. Evenly spaced values
      // 0, 1, 2, 3 give (27 - 0 - 3) / 16 = 1.5 between 1 and 2.
      s.dense.push_back(((pts[i] + pts[i + 1]) * 9.0f - prev - next) / 16.0f);
    }
    s.dense.push_back(pts[n - 1]);
  } else if (reduce && ((level == 3 && n > 6) || (level == 4 && n > 4))) {
    const std::size_t parts = level == 3 ? 5 : 3;
    // Integer division picks existing points and keeps both ends: eight points at level 3 give the
    // indices 0, 1, 2, 4, 5, 7.
    for (std::size_t k = 0; k <= parts; ++k) s.dense.push_back(pts[k * (n - 1) / parts]);
  } else {
    s.dense.assign(pts.begin(), pts.end());
  }
  const Vec3 d = (s.dense[1] - s.dense[0]).normalize_or_zero();
  Vec3 normal = perpendicular_from_axis(d);
  // Prefers a normal at right angles to both the strand and the line from the origin to its root.
  // If those two are parallel there is no such cross product and the axis-based normal stays.
  if (auto along = d.cross(s.dense[0]).try_normalize()) normal = *along;
  s.frames.clear();
  const auto count = static_cast<std::uint32_t>(s.dense.size());
  strand_frames(s.dense, normal, 0, count, s.frames);
  const float w = sp.width * width_factor;
  out.push_ribbon(s.dense, s.frames, count, w, sp.shade, sp.twist);
  // The finest level crosses the first ribbon with a second one turned by about 77 degrees, so the
  // strand keeps some width when one of them is seen edge-on.
  if (level == 1) out.push_ribbon(s.dense, s.frames, count, w, sp.shade, sp.twist + 1.3508849f);
}

// Appends the fibres of the groom to `out`, whose lists are sized once.
void fill_fiber_mesh(const Groom& groom, const GuidePoints* guides, std::uint64_t guide_count, std::uint32_t level,
                     FiberMeshBuffers& out) {
  check_level(level);
  const bool positions_only = out.positions_only;
  // Long hair drops at most every second flat strand; from level 3 on it saves points per strand
  // instead, through `reduce`.
  const std::uint32_t stride = groom.long_hair ? std::min<std::uint32_t>(level, 2) : level;
  const bool reduce = groom.long_hair && level > 2;
  constexpr float WIDTH_FACTOR[4] = {1.0f, 1.13f, 1.32f, 1.51f};
  Scratch s;
  const std::size_t count = std::min(groom.strands.size(), groom.params.size());
  const std::uint32_t sides = tube_sides(level);
  for (std::uint32_t k = 0; k <= sides; ++k) {
    const float b = TAU * static_cast<float>(k) / static_cast<float>(sides);
    s.ring_sin.push_back(std::sin(b));
    s.ring_cos.push_back(std::cos(b));
  }
  // Exact sizes up front: the lists are filled once without regrowing.
  std::size_t vertices = 0, indices = 0;
  // This pass must skip the same strands as the drawing loop below. A flat strand of five points
  // at level 1 counts 2 ribbons of 9 points, so 36 vertices and 96 indices.
  for (std::size_t m = 0; m < count; ++m) {
    const StrandParams& sp = groom.params[m];
    const std::size_t n = groom.strands[m].size();
    if ((!sp.tube && m % stride != 0) || n < 2) continue;
    if (sp.tube) {
      const std::size_t plies = std::max<std::uint32_t>(sp.plies, 1), rings = tube_rings(n, level);
      vertices += plies * (rings + 1) * (sides + 1);
      indices += plies * rings * sides * 6;
    } else {
      const std::size_t ribbons = level == 1 ? 2 : 1, pts = flat_points(n, level, reduce);
      vertices += ribbons * 2 * pts;
      indices += ribbons * 6 * (pts - 1);
    }
  }
  out.positions.reserve(vertices);
  out.normals.reserve(vertices);
  out.tangents.reserve(vertices);
  if (!positions_only) {
    out.uvs.reserve(vertices);
    out.colours.reserve(vertices);
    out.indices.reserve(indices);
  }
  for (std::size_t m = 0; m < count; ++m) {
    const StrandParams& sp = groom.params[m];
    // Thinning applies to flat strands; tubes are drawn at every level.
    if (!sp.tube && m % stride != 0) continue;
    if (groom.strands[m].size() < 2) continue;
    // Works on a copy, so deform() leaves the rest shape in the groom untouched.
    s.points.assign(groom.strands[m].begin(), groom.strands[m].end());
    if (guides != nullptr) deform(groom, *guides, guide_count, m, s.points);
    if (sp.tube) tube(out, sp, s.points, level, s);
    else flat(out, sp, s.points, level, reduce, WIDTH_FACTOR[level - 1], s);
  }
}

// Moves an attribute's list out of the mesh (emptied, capacity kept) so an
// update rewrites it without a fresh allocation of the whole stream.
template <class T>
void take_stream(fw::Mesh& mesh, const fw::MeshVertexAttribute& attribute, std::vector<T>& into) {
  if (fw::VertexAttributeValues* values = mesh.attribute_mut(attribute)) {
    // After the swap the mesh holds an empty list until update_fiber_mesh inserts the stream
    // again. A missing or differently typed attribute leaves `into` empty, and the fill then
    // allocates.
    if (std::vector<T>* list = values->as_mut<T>()) into.swap(*list);
  }
  into.clear();
}

}  // namespace

FiberMeshBuffers build_fiber_mesh(const Groom& groom, const GuidePoints* guides, std::uint64_t guide_count,
                                  std::uint32_t level, bool positions_only) {
  FiberMeshBuffers out;
  out.positions_only = positions_only;
  fill_fiber_mesh(groom, guides, guide_count, level, out);
  return out;
}

bool guides_moved(const GuidePoints& last, const GuidePoints& now) {
  if (last.size() != now.size()) return true;
  for (std::size_t g = 0; g < now.size(); ++g) {
    if (last[g].size() != now[g].size()) return true;
    // The negated comparison makes a distance that is not a number count as movement.
    for (std::size_t i = 0; i < now[g].size(); ++i)
      if (!((now[g][i] - last[g][i]).length() < GUIDE_MOTION_THRESHOLD_M)) return true;
  }
  return false;
}

void update_fiber_mesh(const Groom& groom, fw::Mesh& mesh, const GuidePoints* guides, std::uint64_t guide_count,
                       std::uint32_t level) {
  // Checked here as well, before any stream is taken out of the mesh.
  check_level(level);
  FiberMeshBuffers b;
  b.positions_only = true;
  take_stream(mesh, fw::mesh_attributes::POSITION, b.positions);
  take_stream(mesh, fw::mesh_attributes::NORMAL, b.normals);
  take_stream(mesh, fw::mesh_attributes::TANGENT, b.tangents);
  fill_fiber_mesh(groom, guides, guide_count, level, b);
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(b.positions)));
  mesh.insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::move(b.normals)));
  mesh.insert_attribute(fw::mesh_attributes::TANGENT, fw::VertexAttributeValues::float32x4(std::move(b.tangents)));
}

}  // namespace kelvo::digitaltwin::hair::groom
