/*
 * Decodes a city mesh file into a CityMesh and its part meshes. The loader reads the whole stream,
 * takes the file's role from its name, has the parser check and decode the bytes, then registers
 * the meshes as labelled assets. The parser strips an optional wrapper that carries collision
 * records, then walks the parts once, deriving ray-test meshes, material steps and upload sizes.
 * The per-part lists are filled in file order, so one index names the same part in each; a
 * malformed file yields an error and no partial mesh.
 */
#include <array>
#include <cmath>
#include <cstring>
#include <span>

#include "fw/scene/mesh.hpp"
#include "kelvo/game/render_assets/city_mesh_part.hpp"
#include "kelvo/game/uploads/stream_budget.hpp"
#include "kelvo/game/world/city_mesh.hpp"
#include "kelvo/geometry/shape/shape.hpp"

namespace kelvo::game::world {

namespace {

// The largest payload accepted is 0x4000008 bytes: 64 MiB after the eight bytes of magic and part
// count.
constexpr std::size_t MAX_PAYLOAD_BYTES = 0x4000009;  // exclusive
constexpr std::uint32_t MAX_RECORDS = 0x8000;
constexpr std::size_t WRAPPER_HEADER = 12;
constexpr std::size_t RECORD_BYTES = 20;
// Road triangles entirely below this height are kerb-level skirts the cars
// never touch; leaving them out keeps the district shape small.
constexpr float COLLIDER_MIN_Y = 0.045f;

bool starts_with(std::span<const std::byte> bytes, const char (&magic)[5]) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), magic, 4) == 0;
}

fw::Unexpected<CityMeshError> fail(std::string_view message) { return fw::unexpected(CityMeshError{std::string(message)}); }

// The road triangles of a district part that reach the collider height,
// each copied as three own vertices; null when none remains or the shape
// refuses them.
template <class Index>
geometry::SharedShape district_shape(const std::vector<fw::Vec3>& positions, std::span<const Index> indices) {
  std::vector<geometry::Point3> vertices;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  vertices.reserve(indices.size() - indices.size() % 3);
  triangles.reserve(indices.size() / 3);
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const fw::Vec3& a = positions[indices[t]];
    const fw::Vec3& b = positions[indices[t + 1]];
    const fw::Vec3& c = positions[indices[t + 2]];
    // One corner at 0.045 or higher keeps the whole triangle, so heights 0, 0 and 0.05 stay.
    if (a.y < COLLIDER_MIN_Y && b.y < COLLIDER_MIN_Y && c.y < COLLIDER_MIN_Y) continue;
    const auto n = static_cast<std::uint32_t>(vertices.size());
    for (const fw::Vec3* p : {&a, &b, &c}) vertices.push_back(geometry::Point3{p->x, p->y, p->z});
    triangles.push_back({n, n + 1, n + 2});
  }
  if (triangles.empty()) return {};
  auto shape = geometry::TriMesh::create(std::move(vertices), std::move(triangles));
  if (!shape) return {};
  return geometry::SharedShape(geometry::Shape(std::move(shape).value()));
}

// Values above 1 take `full` and negative or NaN values give 0, so the cast stays in range;
// roughness 0.29 gives 0.29 * 8 = 2.32, stored as 2.
std::uint8_t steps(float value, float scale, std::uint8_t full) {
  if (value > 1.0f) return full;
  return static_cast<std::uint8_t>(std::round(std::fmax(value, 0.0f) * scale));
}

}  // namespace

std::uint8_t roughness_steps(float roughness) { return steps(roughness, 8.0f, 8); }
std::uint8_t metallic_steps(float metallic) { return steps(metallic, 4.0f, 4); }

void fw_display(std::string& out, const CityMeshError& e) { out += e.message; }

CityMeshError invalid_city_mesh() { return CityMeshError{std::string(INVALID_CITY_MESH)}; }

// The two tests are independent: a name such as district-body.ksp has both roles.
CityMeshFileRole city_mesh_file_role(std::string_view file_name) {
  constexpr std::string_view district = "district-";
  constexpr std::string_view body = "body.ksp";
  return CityMeshFileRole{
      .district = file_name.size() >= district.size() && file_name.substr(0, district.size()) == district,
      .body = file_name.size() >= body.size() && file_name.substr(file_name.size() - body.size()) == body};
}

fw::Expected<ParsedCityMesh, CityMeshError> parse_city_mesh(std::span<const std::byte> file, CityMeshFileRole role) {
  if (file.size() > MAX_FILE_BYTES) return fail(CITY_MESH_TOO_LARGE);
  if (file.size() <= 3) return fail(INVALID_CITY_MESH);

  ParsedCityMesh out;
  std::span<const std::byte> payload = file;
  if (starts_with(file, "KSD1")) {
    if (file.size() < WRAPPER_HEADER) return fail(INVALID_DISTRICT_COLLISION);
    render_assets::ByteCursor head(file.subspan(4, 8));
    const std::uint64_t mesh_length = *head.read_u32();
    const std::uint64_t record_count = *head.read_u32();
    // Bounds the count before the exact size test below, where a 1000-byte mesh with 3 records
    // needs 12 + 1000 + 60 = 1072 bytes, no more and no less.
    if (record_count > MAX_RECORDS) return fail(INVALID_DISTRICT_COLLISION);
    // 64-bit sums: neither term can overflow them.
    if (file.size() != WRAPPER_HEADER + mesh_length + RECORD_BYTES * record_count)
      return fail(INVALID_DISTRICT_COLLISION);
    if (!read_collision_records(file.subspan(WRAPPER_HEADER + mesh_length), out.asset.collision_records))
      return fail(INVALID_DISTRICT_COLLISION);
    if (mesh_length < 4) return fail(INVALID_CITY_MESH);
    payload = file.subspan(WRAPPER_HEADER, mesh_length);
  }

  // Applies to bare and wrapped payloads alike, and ensures the magic and the part count can be
  // read.
  if (payload.size() < 8 || payload.size() >= MAX_PAYLOAD_BYTES) return fail(INVALID_CITY_MESH);
  int version = 0;
  if (starts_with(payload, "KSP3")) version = 3;
  else if (starts_with(payload, "KSP4")) version = 4;
  else if (starts_with(payload, "KSP5")) version = 5;
  else if (starts_with(payload, "KSP6")) version = 6;
  else return fail(INVALID_CITY_MESH);
  // Each format version keeps the features of the one before: version 5 is compact with responses
  // but has no classes.
  render_assets::CityMeshCursor cursor{.bytes = render_assets::ByteCursor(payload.subspan(4)),
                                       .compact = version >= 4,
                                       .response = version >= 5,
                                       .classes = version >= 6};
  const std::uint32_t part_count = *cursor.bytes.read_u32();
  // Versions 3 and 4 may hold up to 64 parts, 5 and 6 up to 128; zero parts is an error.
  if (part_count < 1 || part_count > (version <= 4 ? 64u : 128u)) return fail(INVALID_CITY_MESH);

  CityMesh& asset = out.asset;
  out.meshes.reserve(part_count);
  asset.part_infos.reserve(part_count);
  asset.part_surfaces.reserve(part_count);
  asset.part_upload_bytes.reserve(part_count);
  std::vector<render_assets::SurfaceResponse> responses;
  // Responses are kept only if each part has one; a partial list could not be matched to the parts
  // by index.
  bool every_response = true;
  for (std::uint32_t i = 0; i < part_count; ++i) {
    std::optional<render_assets::CityMeshPart> part = render_assets::build_city_mesh(cursor);
    if (!part) return fail(INVALID_CITY_MESH);
    if (part->response) responses.push_back(*part->response);
    else every_response = false;

    // Points into part->mesh, so it must be used before the mesh is moved out at the end of the
    // loop body.
    const auto* positions = part->mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
    // Such a part still gets a null entry in part_surfaces, which keeps that list in step with the
    // parts.
    const bool no_ray_test = !part->response && (part->kind == 5 || part->kind == 16);
    // The decoder took the positions' bounds on its way.
    const impact_surfaces::SurfaceBounds bounds{part->bounds.min, part->bounds.max};
    // The stored index list is read in its own width: widening it first
    // would copy every index once more.
    const auto shapes = [&](auto indices) {
      if (part->kind == 4 && role.district) asset.district_collider = district_shape(*positions, indices);
      asset.part_surfaces.push_back(no_ray_test ? nullptr
                                                : impact_surfaces::make_part_surface_mesh(*positions, indices, bounds));
    };
    const fw::Indices* index_list = part->mesh.indices();
    if (const auto* narrow = index_list ? index_list->as_u16() : nullptr) {
      shapes(std::span<const std::uint16_t>(*narrow));
    } else if (const auto* wide = index_list ? index_list->as_u32() : nullptr) {
      shapes(std::span<const std::uint32_t>(*wide));
    } else {
      // Without an index list the helpers see an empty span, from which a district's road part
      // gets a null collider.
      shapes(std::span<const std::uint32_t>());
    }

    // The body test comes first, so in a file with both roles a part with a response gets all
    // usages; a part that matches neither test keeps the decoder's setting.
    if (role.body && part->response) part->mesh.asset_usage = fw::RenderAssetUsages::all();
    else if (role.district) part->mesh.asset_usage = fw::RenderAssetUsages::MAIN_WORLD;
    asset.part_infos.push_back(CityMeshPartInfo{.kind = part->kind,
                                                .on_terrain_map = part->planar_uv_covers,
                                                .roughness_steps = roughness_steps(part->roughness),
                                                .metallic_steps = metallic_steps(part->metallic)});
    // Sized now, while the fresh mesh is in cache: the upload budget reads
    // these numbers every frame the part waits.
    asset.part_upload_bytes.push_back(uploads::upload_size(part->mesh));
    out.meshes.push_back(std::move(part->mesh));
  }
  // Bytes left after the last part mean the part count and the data disagree, so the file is
  // rejected.
  if (cursor.bytes.remaining() != 0) return fail(INVALID_CITY_MESH);
  if (every_response) asset.responses = std::move(responses);
  return out;
}

// The array is static because the returned span outlives the call.
std::span<const std::string_view> CityMeshLoader::extensions() {
  static constexpr std::array<std::string_view, 1> exts{"ksp"};
  return exts;
}

fw::Expected<CityMesh, CityMeshError> CityMeshLoader::load(fw::Reader& reader, const Settings&,
                                                           fw::LoadContext& ctx) const {
  std::vector<std::byte> bytes;
  if (auto r = reader.read_to_end(bytes); !r) {
    std::string text;
    fw::write_display(text, r.error());
    return fw::unexpected(CityMeshError{std::move(text)});
  }
  const std::string file_name = ctx.path().path().filename().string();
  auto parsed = parse_city_mesh(bytes, city_mesh_file_role(file_name));
  if (!parsed) return fw::unexpected(std::move(parsed).error());
  CityMesh asset = std::move(parsed->asset);
  asset.parts.reserve(parsed->meshes.size());
  // Labels follow the part order from surface-0 upward, so asset.parts[i] belongs to
  // part_infos[i].
  for (std::size_t i = 0; i < parsed->meshes.size(); ++i)
    asset.parts.push_back(ctx.add_labeled_asset("surface-" + std::to_string(i), std::move(parsed->meshes[i])));
  return asset;
}

}  // namespace kelvo::game::world
