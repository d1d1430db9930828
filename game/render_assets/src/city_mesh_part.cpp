// A city mesh part from its stored bytes: the header, the layout and
// tangent rule its kind asks for, the size check, then the records
// (city_mesh_records.cpp), tangents (city_mesh_tangents.cpp) and the mesh.
#include "kelvo/game/render_assets/city_mesh_part.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "city_mesh_records.hpp"
#include "city_mesh_tangents.hpp"

namespace kelvo::game::render_assets {
namespace {

using fw::Vec2;
using fw::Vec3;
using fw::Vec4;
using city_mesh::checked_stride;
using city_mesh::Vertices;
using city_mesh::VertexLayout;

// Projected tangents come out of record decoding along with the projected UVs, so no later pass
// runs for them. The other two rules need stored UVs and the index list. PerTriangle lets the last
// triangle to touch a vertex decide its tangent, while Accumulated sums over the triangles that
// share it.
enum class TangentRule : std::uint8_t { Projected, PerTriangle, Accumulated };

struct PartPlan {
  VertexLayout layout;
  TangentRule tangents;
  bool copy_uv_to_second = false;  // kinds 20 and 23
};

struct Header {
  std::uint32_t vertex_count;
  std::uint32_t index_count;
  float roughness;
  float metallic;
  std::uint32_t kind;
};

// Only the last read is tested before all five are dereferenced, which relies on a cursor too
// short for one field failing the later ones too. The counts pass through unchecked;
// build_city_mesh tests them once the layout is known.
std::optional<Header> read_header(ByteCursor& c) {
  const auto v = c.read_u32();
  const auto i = c.read_u32();
  const auto r = c.read_f32();
  const auto m = c.read_f32();
  const auto k = c.read_u32();
  if (!k) return std::nullopt;
  if (!is_finite_bits(*r) || !is_finite_bits(*m) || *k > CITY_MESH_MAX_KIND) return std::nullopt;
  return Header{*v, *i, *r, *m, *k};
}

// Steps 2 and 3 of decoding: the record layout and tangent rule of a part.
std::optional<PartPlan> plan_part(const CityMeshCursor& c, std::uint32_t kind,
                                  const std::optional<SurfaceResponse>& response) {
  // A response overrides the kind, which the caller has already required to be 0. A class above 0
  // means the records store UVs to build tangents from; otherwise UVs and tangents are projected.
  if (response) {
    if (response->class_ > 0) return PartPlan{VertexLayout::CompactUv16, TangentRule::Accumulated};
    return PartPlan{VertexLayout::Compact, TangentRule::Projected};
  }
  switch (kind) {
    case 5:
      // Kinds 5, 17, 20 and 23 have a compact layout only, so a wide cursor refuses them.
      if (!c.compact) return std::nullopt;
      return PartPlan{VertexLayout::CompactUv16, TangentRule::Accumulated};
    case 17:
      if (!c.compact) return std::nullopt;
      return PartPlan{VertexLayout::TwoUv, TangentRule::Projected};
    case 20:
    case 23:
      if (!c.compact) return std::nullopt;
      return PartPlan{VertexLayout::CompactUv16, TangentRule::PerTriangle, true};
    case 18:
      // Records that store their own UV are not projected, so under this rule kind 18, like kind
      // 17, ends up with no tangents.
      return PartPlan{c.compact ? VertexLayout::CompactUv32 : VertexLayout::WideUv, TangentRule::Projected};
    default:
      return PartPlan{c.compact ? VertexLayout::Compact : VertexLayout::Wide, TangentRule::Projected};
  }
}

bool has_planar_uv(std::uint32_t kind) { return kind == 2 || kind == 4 || kind == 6 || kind == 8 || kind == 19; }

}  // namespace

// On success the cursor stands just past the last index; on failure it stays wherever reading
// stopped.
std::optional<CityMeshPart> build_city_mesh(CityMeshCursor& cursor) {
  ByteCursor& c = cursor.bytes;
  const auto header = read_header(c);
  if (!header) return std::nullopt;
  std::optional<SurfaceResponse> response;
  // The response block lies between the header and the records, so it must be read before the plan
  // is chosen and the remaining bytes are measured.
  if (cursor.response) {
    if (header->kind != 0) return std::nullopt;
    response = read_surface_response(c, header->roughness, header->metallic, cursor.classes);
    if (!response) return std::nullopt;
  }
  const auto plan = plan_part(cursor, header->kind, response);
  if (!plan) return std::nullopt;

  // Size check before any allocation.
  const std::uint32_t v_count = header->vertex_count;
  const std::uint32_t i_count = header->index_count;
  // The highest index is v_count - 1, so 65536 vertices still fit 16 bits (65535) and 65537 do
  // not. A wide cursor stores 32-bit indices at every size.
  const bool short_indices = cursor.compact && v_count <= 65536;
  // A part without vertices is refused, but zero indices pass.
  if (v_count == 0 || i_count % 3 != 0) return std::nullopt;
  // Worked in 64 bits so large counts cannot wrap: 1000 Compact vertices and 3000 short indices
  // need 24 * 1000 + 2 * 3000 = 30000 bytes.
  const std::uint64_t needed =
      checked_stride(plan->layout) * std::uint64_t{v_count} + (short_indices ? 2u : 4u) * std::uint64_t{i_count};
  if (needed > c.remaining()) return std::nullopt;

  Vertices v;
  if (plan->layout == VertexLayout::WideUv) {
    // 44-byte records checked at 36: each read tests its own bytes.
    v.positions.reserve(v_count);
    v.normals.reserve(v_count);
    v.colours.reserve(v_count);
    for (std::uint32_t i = 0; i < v_count; ++i)
      if (!city_mesh::read_vertex(c, plan->layout, header->kind, v)) return std::nullopt;
    // read_vertex leaves the box alone, whereas the in-place decoders fill it as they copy
    // positions.
    finite_position_bounds(v.positions, v.box);  // each read refused a non-finite position
  } else {
    // Reads raw memory without length tests, so it depends on the size check above. It does not
    // move the cursor; the skip that follows brings it to the index list.
    if (!city_mesh::read_vertices_in_place(c.rest().data(), plan->layout, header->kind, v_count, v)) return std::nullopt;
    c.skip(checked_stride(plan->layout) * std::size_t{v_count});
  }

  // The tangent passes read the index list in its stored width.
  const auto finish_tangents = [&](const auto& list) {
    using Index = typename std::decay_t<decltype(list)>::value_type;
    const std::span<const Index> triples(list);
    switch (plan->tangents) {
      case TangentRule::Projected: break;
      case TangentRule::PerTriangle:
        // The pass writes by vertex index, so the list must have its full size first. A vertex no
        // triangle uses keeps this default.
        v.tangents.assign(v_count, Vec4{1.0f, 0.0f, 0.0f, -1.0f});
        city_mesh::triangle_tangents(std::span<const Vec2>(v.uvs), v.positions, v.normals, v.tangents, triples);
        break;
      case TangentRule::Accumulated:
        v.tangents = city_mesh::accumulated_tangents(std::span<const Vec2>(v.uvs), v.positions, v.normals, triples);
        break;
    }
  };
  fw::Indices indices;
  if (short_indices) {
    // Refuses any index at or above v_count, which lets the tangent passes index the vertex lists
    // without bounds tests.
    auto read = city_mesh::read_indices<std::uint16_t>(c, i_count, v_count);
    if (!read) return std::nullopt;
    // Must come before the list is moved into the mesh indices.
    finish_tangents(*read);
    indices = fw::Indices::u16(std::move(*read));
  } else {
    auto read = city_mesh::read_indices<std::uint32_t>(c, i_count, v_count);
    if (!read) return std::nullopt;
    finish_tangents(*read);
    indices = fw::Indices::u32(std::move(*read));
  }

  CityMeshPart part{
      .mesh = fw::Mesh(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::RENDER_WORLD),
      .kind = header->kind,
      .response = response,
      .roughness = header->roughness,
      .metallic = header->metallic,
      .bounds = v.box,
  };
  std::optional<PlanarUv> planar;
  if (has_planar_uv(header->kind)) {
    // Needs the positions, so it runs before they are moved into the mesh.
    planar = planar_uv1(v.positions);
    part.planar_uv_covers = planar->covers;
  }
  fw::Mesh& mesh = part.mesh;
  mesh.enable_raytracing = true;
  mesh.attribute_compression = {};
  mesh.insert_indices(std::move(indices));
  // The second UV set: the terrain map, else kind 17's own, else a copy
  // of the first for the kinds that repeat it.
  std::optional<std::vector<Vec2>> second_uvs;
  // No kind qualifies for two of these sources. The last one copies, since the first set is still
  // to be inserted as UV_0.
  if (planar) second_uvs = std::move(planar->uvs);
  else if (plan->layout == VertexLayout::TwoUv) second_uvs = std::move(v.second_uvs);
  else if (plan->copy_uv_to_second && !v.uvs.empty()) second_uvs = v.uvs;
  // Inserted in id order, so each lands at the end of the mesh's sorted
  // list: the colour inserted third was moved along by every later one.
  namespace a = fw::mesh_attributes;
  static_assert(a::POSITION.id < a::NORMAL.id && a::NORMAL.id < a::UV_0.id && a::UV_0.id < a::UV_1.id &&
                a::UV_1.id < a::TANGENT.id && a::TANGENT.id < a::COLOR.id);
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(v.positions)));
  mesh.insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::move(v.normals)));
  // Empty for a kind with neither stored UVs nor a projection; the attribute is then left out.
  if (!v.uvs.empty())
    mesh.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(std::move(v.uvs)));
  if (second_uvs)
    mesh.insert_attribute(fw::mesh_attributes::UV_1, fw::VertexAttributeValues::float32x2(std::move(*second_uvs)));
  if (!v.tangents.empty())
    mesh.insert_attribute(fw::mesh_attributes::TANGENT, fw::VertexAttributeValues::float32x4(std::move(v.tangents)));
  mesh.insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4(std::move(v.colours)));
  return part;
}

}  // namespace kelvo::game::render_assets
