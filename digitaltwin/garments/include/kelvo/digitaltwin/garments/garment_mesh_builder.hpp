#pragma once
// The geometry record every garment is assembled in. Builders only append:
// vertices (with the vertex protocol), whole parts' normals and tangents (the
// grid rule), triangles, part records and weld / seam pairs. The dispatcher
// finishes the record and the wardrobe turns it into an engine mesh.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_data.hpp"

namespace kelvo::garments {

struct FitBody;
namespace patterns {
struct NecklineContext;
}
struct GarmentSpec;

// A span of a neckline curve that a neck band or collar stand rises from:
// turn fractions start .. start + span of the curve the context evaluates,
// on this body (its head pivot's z is the neck axis; its sex scales the
// rise). The caller keeps both alive while the band is built.
struct NeckBandSpan {
  float start = 0.0f;
  float span = 1.0f;
  const patterns::NecklineContext* neckline = nullptr;
  const FitBody* body = nullptr;
};

// A grid of (segments + 1) columns by (bands + 1) rings, stored ring by ring:
// vertex (r, c) is first_vertex + r * (segments + 1) + c. A closed grid's last
// column repeats the position of its first.
struct GarmentPart {
  // Vertex count truncated to 32 bits when the part was started, widened.
  std::uint64_t first_vertex = 0;
  std::uint32_t segments = 0;
  std::uint32_t bands = 0;
  bool closed = false;

  std::uint64_t vertex_count() const noexcept {
    return std::uint64_t{segments + 1u} * std::uint64_t{bands + 1u};
  }
  friend bool operator==(const GarmentPart&, const GarmentPart&) = default;
};

// After building, sway[target] takes sway[source] (applied in list order).
struct WeldPair {
  std::uint32_t target = 0;
  std::uint32_t source = 0;
};

// Two coincident vertices on a seam; after building both get one normal.
struct SeamPair {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

// Which side a patch's normals and winding face.
enum class GridFacing { Outward, Inward };

// One vertex as a caller gives it to the vertex protocol.
struct GarmentVertex {
  fw::Vec3 position{};
  fw::Vec3 color{1.0f, 1.0f, 1.0f};
  float alpha = 1.0f;
  float sway = 0.0f;
  float sway_aux = 0.0f;
  fw::Vec2 uv{};
};

// Per-vertex values of a cord tube ring vertex (position comes from the line).
struct CordVertexStyle {
  fw::Vec3 color{1.0f, 1.0f, 1.0f};
  float alpha = 1.0f;
  float sway = 0.0f;
  float sway_aux = 0.0f;
  fw::Vec2 uv{};
};

using CurveFn = std::function<fw::Vec3(float)>;

class GarmentMeshBuilder {
public:
  // A new builder starts empty but reuses its thread's spare storage for the
  // lists it fills only while building (sway, sway_aux, indices, parts,
  // welds, seams); destroying it keeps that storage for the thread's next
  // builder. A build therefore does not free and fault those pages in again.
  // Copies and moves behave as for plain lists.
  GarmentMeshBuilder() noexcept;
  ~GarmentMeshBuilder();
  GarmentMeshBuilder(const GarmentMeshBuilder&) = default;
  GarmentMeshBuilder(GarmentMeshBuilder&&) noexcept = default;
  GarmentMeshBuilder& operator=(const GarmentMeshBuilder&) = default;
  GarmentMeshBuilder& operator=(GarmentMeshBuilder&&) noexcept = default;

  std::vector<fw::Vec3> positions;
  std::vector<fw::Vec3> normals;
  std::vector<float> sway;
  std::vector<float> sway_aux;
  std::vector<fw::Vec4> colors;
  std::vector<fw::Vec2> uvs;
  std::vector<fw::Vec4> tangents;
  // Optional second texture coordinate; empty or no longer than the vertex lists.
  std::vector<fw::Vec2> detail_uvs;
  // Triangle list, counter-clockwise seen from outside.
  std::vector<std::uint32_t> indices;
  std::vector<GarmentPart> parts;
  std::vector<WeldPair> welds;
  std::vector<SeamPair> seams;
  bool open_front = false;
  bool long_open_front = false;
  // Where a top's or coat's detail pass began appending parts (the parts
  // from here on are its collars, fastenings, pockets and stitching); none
  // for garments without a detail pass.
  std::optional<std::size_t> first_detail_part;
  std::size_t detail_parts() const noexcept {
    return first_detail_part && parts.size() > *first_detail_part ? parts.size() - *first_detail_part : 0;
  }

  std::uint32_t vertex_count() const noexcept { return static_cast<std::uint32_t>(positions.size()); }

  // Room for `vertices` more vertices and `triangles` more triangles in
  // every list, so a builder that knows its size ahead grows its lists once
  // instead of copying them at every doubling.
  void reserve(std::size_t vertices, std::size_t triangles);

  // Starts a part record at the current vertex count (truncated to 32 bits).
  GarmentPart begin_part(std::uint32_t segments, std::uint32_t bands, bool closed);

  // Vertex protocol: position, colour (alpha 1 unless given), sway, sway_aux
  // and uv, one element each. Normals and tangents follow per part.
  void push_vertex(fw::Vec3 position, fw::Vec3 color, float sway_value, float sway_aux_value, fw::Vec2 uv);
  // Inline: a vertex made just before by the caller stays in registers. Out
  // of line it went through memory, and reading its colour and alpha back as
  // one wide load stalled on the narrow stores that had just written them.
  void push_vertex(const GarmentVertex& v) {
    positions.push_back(v.position);
    colors.push_back({v.color.x, v.color.y, v.color.z, v.alpha});
    sway.push_back(v.sway);
    sway_aux.push_back(v.sway_aux);
    uvs.push_back(v.uv);
  }

  // Grid rule: pushes the part's normals and tangents and appends its
  // non-degenerate triangles. All the part's vertices must be appended.
  void close_grid_part(const GarmentPart& part) { close_grid(part, GridFacing::Outward); }
  void close_grid(const GarmentPart& part, GridFacing facing);
  // The two halves of close_grid for parts that leave quads out: the
  // normals and tangents of every vertex, then the triangles of one quad
  // (row r, column c) at a time.
  void push_grid_frames(const GarmentPart& part, GridFacing facing);
  void push_grid_quad(const GarmentPart& part, std::uint32_t r, std::uint32_t c, GridFacing facing);

  // A closed 6-ring ellipsoid whose rings stop 0.002 rad short of the poles.
  GarmentPart add_ellipsoid(fw::Vec3 centre, fw::Vec3 radii, fw::Vec3 color, std::uint32_t segments,
                            float sway_value);

  // A grid whose vertices the caller places; rows r = 0..bands, columns
  // c = 0..segments.
  // `vertex` is any callable (r, c) -> GarmentVertex; it is a template so
  // the per-vertex call inlines instead of going through std::function.
  template <class VertexFn>
  GarmentPart add_grid_patch(std::uint32_t segments, std::uint32_t bands, bool closed, GridFacing facing,
                             VertexFn&& vertex) {
    const GarmentPart part = begin_part(segments, bands, closed);
    for (std::uint32_t r = 0; r <= bands; ++r)
      for (std::uint32_t c = 0; c <= segments; ++c) push_vertex(vertex(r, c));
    close_grid(part, facing);
    return part;
  }

  // A closed tube of radius around the centre line t in [0, 1]; the
  // direction at a station is the chord over t +- 0.03.
  GarmentPart add_cord_tube(const CurveFn& centre, std::uint32_t bands, std::uint32_t segments, float radius,
                            const std::function<CordVertexStyle(std::uint32_t r, std::uint32_t j)>& style);
  // The same with the chord half-width (direction step) given.
  GarmentPart add_cord_tube(const CurveFn& centre, std::uint32_t bands, std::uint32_t segments, float radius,
                            float step,
                            const std::function<CordVertexStyle(std::uint32_t r, std::uint32_t j)>& style);

  // Dash k of K along the curve, covering 62 % of its 1/K slot.
  GarmentPart add_stitch_dash(const CurveFn& curve, std::uint32_t k, std::uint32_t count, float width,
                              fw::Vec3 color, float alpha, float sway_value);

  // A two-column strip along the curve, one row per parameter (increasing).
  // An empty row list is a caller error: a fatal stop, the builder unchanged.
  GarmentPart add_ribbon(const CurveFn& curve, const std::vector<float>& rows, float width, fw::Vec3 color,
                         float alpha, float sway_value);
  // The same with the direction step (chord half-width) and each vertex's
  // values given by style(row, edge); the style's position is ignored.
  GarmentPart add_ribbon(const CurveFn& curve, const std::vector<float>& rows, float width, float step,
                         const std::function<GarmentVertex(std::uint32_t row, std::uint32_t edge)>& style);

  // A band of four rings rising from the neckline span and leaning 3 mm
  // towards the neck axis, in 0.92 of the row's colour (segments at least
  // 1). Collar stands of shirts and lapel coats.
  GarmentPart add_neck_band(std::uint32_t segments, bool closed, const NeckBandSpan& band, const GarmentSpec& spec);

  // The plain mesh record of the finished garment (see GarmentMeshData):
  // what the invariant checker and the OBJ/PLY dump read.
  GarmentMeshData into_mesh_data(bool keep_main_world) const&;
  // The same from a builder that is done with: its vertex lists move into
  // the record instead of being copied, which spares a second allocation
  // and a pass over every list. Sway, parts, welds and seams stay behind.
  GarmentMeshData into_mesh_data(bool keep_main_world) &&;
  // The drawable engine mesh: a triangle list that lives in the render world
  // only, or in both worlds when the caller still needs the vertex data after
  // upload. Sway, parts, welds, seams and the flags stay on the builder.
  fw::Mesh into_mesh(bool keep_main_world) const& { return to_fw_mesh(into_mesh_data(keep_main_world)); }
  fw::Mesh into_mesh(bool keep_main_world) && {
    return to_fw_mesh(std::move(*this).into_mesh_data(keep_main_world));
  }
};

}  // namespace kelvo::garments
