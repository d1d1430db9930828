/*
 * Builds garment meshes as a run of grid parts that share one set of per-vertex lists and one
 * index list. A shape method opens its part with begin_part, pushes (bands + 1) rows of (segments
 * + 1) vertices, then closes the grid, which derives normals, tangents and triangles from the
 * stored positions. Rows go in order and a part is closed before the next begins, because normals
 * and tangents are appended and match positions by index alone. into_mesh_data then copies or
 * moves the lists into a record, and to_fw_mesh turns that record into an engine mesh.
 */
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "build_list_spares.hpp"
#include "fw/core/fatal.hpp"
#include "vector_rules.hpp"

namespace kelvo::garments {

namespace {

constexpr float TWO_PI = 6.2831855f;
// Twice the area squared at or below which a triangle is left out.
constexpr float DEGENERATE_CROSS_SQ = 1e-18f;

// Room for `extra` more vertices in every per-vertex list, growing
// geometrically so many small parts still cost amortised O(1) per vertex.
template <class T>
void grow(std::vector<T>& v, std::size_t extra) {
  const std::size_t need = v.size() + extra;
  // Doubling matters when parts arrive one by one: with size 100, capacity 120 and 30 more wanted,
  // need is 130 and the list goes to 240, so the next few parts fit without another copy.
  if (need > v.capacity()) v.reserve(std::max(need, v.capacity() * 2));
}

// Compares the squared length of the edge cross product, which saves a square root. Legs of 1e-4
// by 1e-4 give 1e-16 and stay; legs of 1e-5 give 1e-20 and go. A NaN position fails the comparison
// too, so its triangle is left out.
bool triangle_kept(const std::vector<fw::Vec3>& p, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2) {
  return (p[i1] - p[i0]).cross(p[i2] - p[i0]).length_squared() > DEGENERATE_CROSS_SQ;
}

}  // namespace

GarmentMeshBuilder::GarmentMeshBuilder() noexcept { detail::take_spare_build_lists(*this); }

// Also runs for a builder whose lists the rvalue into_mesh_data has moved out, so the callee has
// to accept moved-from vectors.
GarmentMeshBuilder::~GarmentMeshBuilder() { detail::give_back_build_lists(*this); }

void GarmentMeshBuilder::reserve(std::size_t vertices, std::size_t triangles) {
  // Both counts come on top of what the lists already hold, so a call between parts asks for room
  // for the parts still to come.
  const std::size_t n = positions.size() + vertices;
  for (auto* list : {&positions, &normals}) list->reserve(n);
  sway.reserve(n);
  sway_aux.reserve(n);
  colors.reserve(n);
  uvs.reserve(n);
  tangents.reserve(n);
  indices.reserve(indices.size() + 3 * triangles);
}

GarmentPart GarmentMeshBuilder::begin_part(std::uint32_t segments, std::uint32_t bands, bool closed) {
  // Each factor is widened before the multiplication, so the product is not cut to 32 bits. With
  // 16 segments and 5 bands this is 17 * 6 = 102 vertices, and 16 * 5 * 6 = 480 indices below; the
  // extra column holds the seam of a closed part or the far edge of an open one.
  const std::size_t n = std::size_t{segments + 1u} * std::size_t{bands + 1u};
  grow(positions, n);
  grow(normals, n);
  grow(sway, n);
  grow(sway_aux, n);
  grow(colors, n);
  grow(uvs, n);
  grow(tangents, n);
  grow(indices, std::size_t{segments} * bands * 6);
  GarmentPart part{.first_vertex = std::uint64_t{vertex_count()}, .segments = segments, .bands = bands,
                   .closed = closed};
  parts.push_back(part);
  return part;
}

// Leaves normals and tangents behind the other lists on purpose: they need the neighbouring rows,
// so push_grid_frames adds them once the whole part is in. This overload writes full alpha.
void GarmentMeshBuilder::push_vertex(fw::Vec3 position, fw::Vec3 color, float sway_value, float sway_aux_value,
                                     fw::Vec2 uv) {
  positions.push_back(position);
  colors.push_back({color, 1.0f});
  sway.push_back(sway_value);
  sway_aux.push_back(sway_aux_value);
  uvs.push_back(uv);
}

// Appends one normal and one tangent per vertex in the order the vertices were pushed. It reads
// neighbours across the whole grid, so every row of the part must already be in positions.
void GarmentMeshBuilder::push_grid_frames(const GarmentPart& part, GridFacing facing) {
  const std::uint32_t segments = part.segments;
  const std::uint32_t rings = part.bands + 1u;
  const std::uint32_t cols = segments + 1u;
  const auto first = static_cast<std::uint32_t>(part.first_vertex);
  // A closed grid needs at least one real segment to wrap; with none the
  // single column is its own neighbour, as on an open grid.
  const bool wrap = part.closed && segments > 0;
  const bool inward = facing == GridFacing::Inward;
  const auto at = [&](std::uint32_t r, std::uint32_t c) -> const fw::Vec3& {
    return positions[first + r * cols + c];
  };

  for (std::uint32_t r = 0; r < rings; ++r) {
    // The first and last rows have a neighbour on one side only, so the difference there is taken
    // from the row itself.
    const std::uint32_t up = r + 1 < rings ? r + 1 : rings - 1;
    const std::uint32_t down = r > 0 ? r - 1 : 0;
    for (std::uint32_t c = 0; c <= segments; ++c) {
      std::uint32_t next, prev;
      if (wrap) {
        // Columns 0 and segments lie at the same place on a closed grid, so each skips its twin.
        // With 8 segments both use columns 1 and 7, which gives them the same normal and hides the
        // seam.
        next = c == segments ? 1u : (c + 1 < segments ? c + 1 : segments);
        prev = c == 0 ? segments - 1 : c - 1;
      } else {
        next = c + 1 < segments ? c + 1 : segments;
        prev = c > 0 ? c - 1 : 0;
      }
      const fw::Vec3 h = at(r, next) - at(r, prev);
      const fw::Vec3 v = at(up, c) - at(down, c);
      const fw::Vec3 n = detail::normalise_or(h.cross(v), {0.0f, 0.0f, 0.0f});
      // Tested before the facing is applied, so a point with no usable normal (a collapsed row, or
      // a part with a single row) gets +Y for either facing.
      const bool has_normal = !(n == fw::Vec3{0.0f, 0.0f, 0.0f});
      normals.push_back(has_normal ? (inward ? -n : n) : fw::Vec3{0.0f, 1.0f, 0.0f});
      // The tangent keeps its direction for both facings while the normal flips, so the sign in w
      // flips as well to keep the bitangent the same.
      const float w = inward ? 1.0f : -1.0f;
      const fw::Vec3 t = detail::normalise_or(h, {1.0f, 0.0f, 0.0f});
      tangents.push_back({t, w});
    }
  }
}

void GarmentMeshBuilder::push_grid_quad(const GarmentPart& part, std::uint32_t b, std::uint32_t c, GridFacing facing) {
  const std::uint32_t cols = part.segments + 1u;
  const auto first = static_cast<std::uint32_t>(part.first_vertex);
  // The corners run a, a1 along the row and a3, a2 above them. With first = 100, 8 segments, b = 1
  // and c = 2 the row is 9 wide, so a = 111, a1 = 112, a2 = 121 and a3 = 120.
  const std::uint32_t a = first + b * cols + c;
  const std::uint32_t a1 = a + 1u;
  const std::uint32_t a2 = first + (b + 1u) * cols + c + 1u;
  const std::uint32_t a3 = a2 - 1u;
  // The winding has to agree with the normals of push_grid_frames: a, a1, a2 turns the same way as
  // along-row cross up-row, and Inward swaps the last two corners. A dropped triangle leaves its
  // vertices in place, so the grid arithmetic still holds.
  if (facing == GridFacing::Inward) {
    if (triangle_kept(positions, a, a2, a1)) indices.insert(indices.end(), {a, a2, a1});
    if (triangle_kept(positions, a, a3, a2)) indices.insert(indices.end(), {a, a3, a2});
  } else {
    if (triangle_kept(positions, a, a1, a2)) indices.insert(indices.end(), {a, a1, a2});
    if (triangle_kept(positions, a, a2, a3)) indices.insert(indices.end(), {a, a2, a3});
  }
}

void GarmentMeshBuilder::close_grid(const GarmentPart& part, GridFacing facing) {
  push_grid_frames(part, facing);
  for (std::uint32_t b = 0; b < part.bands; ++b)
    for (std::uint32_t c = 0; c < part.segments; ++c) push_grid_quad(part, b, c, facing);
}

GarmentPart GarmentMeshBuilder::add_ellipsoid(fw::Vec3 centre, fw::Vec3 radii, fw::Vec3 color,
                                              std::uint32_t segments, float sway_value) {
  const GarmentPart part = begin_part(segments, 5, true);
  for (std::uint32_t i = 0; i <= 5; ++i) {
    const float fi = static_cast<float>(i) / 5.0f;
    // Runs from -1.5687964 to +1.5687964, about 0.002 short of a quarter turn at each pole. The
    // end rings thus keep a small radius, and their columns stay apart enough to give a direction
    // for the normals.
    const float latitude = fi * 3.1375928f - 1.5687964f;
    const float cos_lat = std::cos(latitude);
    const float sin_lat = std::sin(latitude);
    for (std::uint32_t j = 0; j <= segments; ++j) {
      // Needs at least one segment, as u divides by it. Longitude 0 points to +z and grows towards
      // +x, which with rows going up makes the outward winding.
      const float u = static_cast<float>(j) / static_cast<float>(segments);
      const float longitude = u * TWO_PI;
      const fw::Vec3 p{std::sin(longitude) * cos_lat * radii.x + centre.x, sin_lat * radii.y + centre.y,
                       std::cos(longitude) * cos_lat * radii.z + centre.z};
      push_vertex(p, color, sway_value, 0.0f, {u * 4.0f, (1.0f - fi) * 3.5f});
    }
  }
  close_grid_part(part);
  return part;
}

GarmentPart GarmentMeshBuilder::add_cord_tube(const CurveFn& centre, std::uint32_t bands, std::uint32_t segments,
                                              float radius,
                                              const std::function<CordVertexStyle(std::uint32_t, std::uint32_t)>& style) {
  return add_cord_tube(centre, bands, segments, radius, 0.03f, style);
}

GarmentPart GarmentMeshBuilder::add_cord_tube(const CurveFn& centre, std::uint32_t bands, std::uint32_t segments,
                                              float radius, float step,
                                              const std::function<CordVertexStyle(std::uint32_t, std::uint32_t)>& style) {
  const GarmentPart part = begin_part(segments, bands, true);
  const fw::Vec3 zero{0.0f, 0.0f, 0.0f};
  for (std::uint32_t r = 0; r <= bands; ++r) {
    // Needs at least one band, since the row parameter divides by it.
    const float t = static_cast<float>(r) / static_cast<float>(bands);
    // At the two ends one chord sample is the station itself; the centre
    // line is pure, so its point is reused instead of sampled again.
    const float t_plus = std::min(t + step, 1.0f), t_minus = std::max(t - step, 0.0f);
    const fw::Vec3 c = centre(t);
    const fw::Vec3 ahead = t_plus == t ? c : centre(t_plus);
    const fw::Vec3 behind = t_minus == t ? c : centre(t_minus);
    const fw::Vec3 tangent = detail::normalise_or(ahead - behind, zero);
    // The reference must not be near parallel to the tangent, or their cross product would vanish;
    // a tangent mostly along z therefore takes y instead.
    const fw::Vec3 ref = std::abs(tangent.z) < 0.9f ? fw::Vec3{0.0f, 0.0f, 1.0f} : fw::Vec3{0.0f, 1.0f, 0.0f};
    const fw::Vec3 bnormal = detail::normalise_or(tangent.cross(ref), zero);
    // For a tangent of +y, bnormal is +x and across is +z, so the ring turns from +z to +x and the
    // grid faces outward. If the chord has no length all three are zero and the ring shrinks to
    // its centre point.
    const fw::Vec3 across = bnormal.cross(tangent);
    for (std::uint32_t j = 0; j <= segments; ++j) {
      // The last vertex repeats the first exactly: sin and cos of 2 pi in
      // float are not those of 0, and the seam would open by a rounding.
      const float theta = j == segments ? 0.0f : TWO_PI * static_cast<float>(j) / static_cast<float>(segments);
      // Asked for the seam column as well, so a style can let uv run on to its full value there
      // although the position repeats column 0.
      const CordVertexStyle s = style(r, j);
      push_vertex({.position = c + (across * std::cos(theta) + bnormal * std::sin(theta)) * radius,
                   .color = s.color,
                   .alpha = s.alpha,
                   .sway = s.sway,
                   .sway_aux = s.sway_aux,
                   .uv = s.uv});
    }
  }
  close_grid(part, GridFacing::Outward);
  return part;
}

GarmentPart GarmentMeshBuilder::add_stitch_dash(const CurveFn& curve, std::uint32_t k, std::uint32_t count,
                                                float width, fw::Vec3 color, float alpha, float sway_value) {
  const GarmentPart part = begin_part(1, 1, false);
  const auto kf = static_cast<float>(k);
  const auto kk = static_cast<float>(count);
  for (int ai = 0; ai <= 1; ++ai) {
    const auto a = static_cast<float>(ai);
    // A dash fills the first 0.62 of its 1 / count share of the curve and leaves the rest as the
    // gap. Dash 2 of 10 runs from 0.2 to 0.262, and dash 3 starts at 0.3.
    const float q = (0.62f * a + kf) / kk;
    const float q_plus = (0.62f * std::min(a + 0.02f, 1.0f) + kf) / kk;
    const float q_minus = (0.62f * std::max(a - 0.02f, 0.0f) + kf) / kk;
    // One of the two tangent samples falls on the row itself (the first
    // row's lower one, the last row's upper one): the curve is pure, so its
    // point is reused instead of sampled again.
    const fw::Vec3 p = curve(q);
    const fw::Vec3 ahead = q_plus == q ? p : curve(q_plus);
    const fw::Vec3 behind = q_minus == q ? p : curve(q_minus);
    const fw::Vec3 tangent = detail::normalise_or(ahead - behind, {0.0f, 0.0f, 0.0f});
    // The tangent turned a quarter in the xy plane, so the width has no z part: a dash going up +y
    // widens along x and faces +z. A tangent straight along z leaves nothing to turn and falls
    // back to +x.
    const fw::Vec3 side = detail::normalise_or({tangent.y, -tangent.x, 0.0f}, {1.0f, 0.0f, 0.0f});
    for (int si = 0; si <= 1; ++si) {
      const auto s = static_cast<float>(si);
      push_vertex({.position = p + side * (s - 0.5f) * width,
                   .color = color,
                   .alpha = alpha,
                   .sway = sway_value,
                   .sway_aux = 0.0f,
                   .uv = {3.5f * s, 3.5f * (1.0f - a)}});
    }
  }
  close_grid(part, GridFacing::Outward);
  return part;
}

GarmentPart GarmentMeshBuilder::add_ribbon(const CurveFn& curve, const std::vector<float>& rows, float width,
                                           fw::Vec3 color, float alpha, float sway_value) {
  return add_ribbon(curve, rows, width, 0.02f, [&](std::uint32_t r, std::uint32_t e) {
    const auto c = static_cast<float>(e);
    return GarmentVertex{.color = color,
                         .alpha = alpha,
                         .sway = sway_value,
                         .sway_aux = 0.0f,
                         .uv = {3.5f * c, 3.5f * (1.0f - rows[r])}};
  });
}

GarmentPart GarmentMeshBuilder::add_ribbon(const CurveFn& curve, const std::vector<float>& rows, float width,
                                           float step,
                                           const std::function<GarmentVertex(std::uint32_t, std::uint32_t)>& style) {
  // A part with no rows would point at vertices that never come, and the grid
  // rule would read past the lists; refuse before anything is recorded.
  if (rows.empty()) fw::fatal("ribbon without rows: give at least one row parameter");
  // One row gives zero bands: two vertices are recorded with fallback normals, and no triangles.
  const auto bands = static_cast<std::uint32_t>(rows.size() - 1);
  const GarmentPart part = begin_part(1, bands, false);
  for (std::uint32_t r = 0; r <= bands; ++r) {
    const float s_r = rows[r];
    // The samples are clamped to 0..1, so rows are expected in that range; at either end the
    // tangent comes from one side only.
    const float s_plus = std::min(s_r + step, 1.0f);
    const float s_minus = std::max(s_r - step, 0.0f);
    const fw::Vec3 p = curve(s_r);
    const fw::Vec3 ahead = s_plus == s_r ? p : curve(s_plus);
    const fw::Vec3 behind = s_minus == s_r ? p : curve(s_minus);
    const fw::Vec3 tangent = detail::normalise_or(ahead - behind, {0.0f, 0.0f, 0.0f});
    const fw::Vec3 across = detail::normalise_or({tangent.y, -tangent.x, 0.0f}, {1.0f, 0.0f, 0.0f});
    for (std::uint32_t e = 0; e <= 1; ++e) {
      GarmentVertex v = style(r, e);
      // Whatever position the style filled in is overwritten here; the other fields pass through.
      v.position = p + across * (static_cast<float>(e) - 0.5f) * width;
      push_vertex(v);
    }
  }
  close_grid(part, GridFacing::Outward);
  return part;
}

namespace {

// The mesh record from a builder's lists, copied from a builder still in
// use or moved out of one that is done with.
template <class Builder>
GarmentMeshData mesh_data_of(Builder&& b, bool keep_main_world) {
  GarmentMeshData mesh;
  const auto main = static_cast<std::uint8_t>(MeshUsage::MainWorld);
  const auto render = static_cast<std::uint8_t>(MeshUsage::RenderWorld);
  mesh.asset_usage = keep_main_world ? static_cast<std::uint8_t>(main | render) : render;
  // Counted before positions may be moved out. Each forward below gives up just the one member it
  // names, so the remaining lists of b can still be read afterwards.
  const std::size_t vertices = b.positions.size();
  mesh.positions = std::forward<Builder>(b).positions;
  mesh.normals = std::forward<Builder>(b).normals;
  mesh.tangents = std::forward<Builder>(b).tangents;
  mesh.uvs = std::forward<Builder>(b).uvs;
  mesh.colors = std::forward<Builder>(b).colors;
  // At 65535 vertices the highest index is 65534, so 16 bits hold each index and the value 65535,
  // a common primitive restart marker, does not occur.
  if (vertices > 65535) {
    mesh.indices = std::forward<Builder>(b).indices;
  } else {
    // Sized once and filled by position: a plain loop the compiler
    // vectorises, where appending checked the capacity at every index.
    std::vector<std::uint16_t> narrow(b.indices.size());
    const std::uint32_t* wide = b.indices.data();
    for (std::size_t i = 0; i < narrow.size(); ++i) narrow[i] = static_cast<std::uint16_t>(wide[i]);
    mesh.indices = std::move(narrow);
  }
  if (!b.detail_uvs.empty()) {
    // One allocation of the final size: padding by single appends would
    // regrow the list.
    std::vector<fw::Vec2> uv1;
    if constexpr (std::is_lvalue_reference_v<Builder>) {
      uv1.reserve(std::max(b.detail_uvs.size(), vertices));
      uv1.assign(b.detail_uvs.begin(), b.detail_uvs.end());
    } else {
      uv1 = std::move(b.detail_uvs);
    }
    // Parts without detail coordinates may leave the list short, while an attribute needs one
    // entry per vertex: with 300 vertices and 120 entries the last 180 get this filler. An empty
    // list leaves uvs_1 unset instead.
    if (uv1.size() < vertices) uv1.resize(vertices, fw::Vec2{0.5f, 0.99f});
    mesh.uvs_1 = std::move(uv1);
  }
  return mesh;
}

}  // namespace

GarmentMeshData GarmentMeshBuilder::into_mesh_data(bool keep_main_world) const& {
  return mesh_data_of(*this, keep_main_world);
}

// Chosen for a builder that is given up: the vertex lists change hands without a copy, and the
// builder should not be read afterwards.
GarmentMeshData GarmentMeshBuilder::into_mesh_data(bool keep_main_world) && {
  return mesh_data_of(std::move(*this), keep_main_world);
}

// Takes the record by value so that a caller who moves it in hands over the buffers, each of which
// is then moved into its attribute.
fw::Mesh to_fw_mesh(GarmentMeshData data) {
  namespace attr = fw::mesh_attributes;
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList,
                fw::RenderAssetUsages(fw::RenderAssetUsages::from_bits(data.asset_usage)));
  mesh.insert_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3(std::move(data.positions)));
  mesh.insert_attribute(attr::NORMAL, fw::VertexAttributeValues::float32x3(std::move(data.normals)));
  mesh.insert_attribute(attr::TANGENT, fw::VertexAttributeValues::float32x4(std::move(data.tangents)));
  mesh.insert_attribute(attr::UV_0, fw::VertexAttributeValues::float32x2(std::move(data.uvs)));
  mesh.insert_attribute(attr::COLOR, fw::VertexAttributeValues::float32x4(std::move(data.colors)));
  if (auto* narrow = std::get_if<std::vector<std::uint16_t>>(&data.indices)) {
    mesh.insert_indices(fw::Indices::u16(std::move(*narrow)));
  } else {
    mesh.insert_indices(fw::Indices::u32(std::move(std::get<std::vector<std::uint32_t>>(data.indices))));
  }
  if (data.uvs_1) mesh.insert_attribute(attr::UV_1, fw::VertexAttributeValues::float32x2(std::move(*data.uvs_1)));
  return mesh;
}

}  // namespace kelvo::garments
