#pragma once
// CityMesh: one decoded ".ksp" city-mesh file (the ground, a ground cell or
// its detail layer, a district or its detail layer, or a vehicle part), and
// CityMeshLoader, the asset loader that makes it.
//
//   fw::register_asset_loader(app, CityMeshLoader{});   // after fw::init_asset<CityMesh> and <fw::Mesh>
//   fw::Handle<CityMesh> ground = server.load<CityMesh>("ground-v11.ksp");
//
// Each part mesh is the labelled sub-asset "surface-<i>"; beside it the
// asset keeps what the world and vehicle code read per part: the quantised
// material (`CityMeshPartInfo`), a shared ray-test mesh, the optional
// surface response, and for district files a triangle-mesh collision shape
// over the road parts.
//
// Threads: loads run on the asset pool, several at once; each works only on
// its own bytes. Cost: the file is read into one buffer and parsed in place;
// the size cap is checked before any parsing.
//
// Failure: a broken file is refused whole with one of three messages
// (`CITY_MESH_TOO_LARGE`, `INVALID_DISTRICT_COLLISION`, `INVALID_CITY_MESH`);
// nothing of it is kept, no sub-asset included.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/handle.hpp"
#include "fw/core/expected.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/game/impact_surfaces/part_surface_mesh.hpp"
#include "kelvo/game/render_assets/surface_response.hpp"
#include "kelvo/game/world/collision_record.hpp"
#include "kelvo/geometry/shape/shared_shape.hpp"

namespace kelvo::game::world {

// Files above this many bytes are refused before parsing.
inline constexpr std::size_t MAX_FILE_BYTES = 0x1400000;

inline constexpr std::string_view CITY_MESH_TOO_LARGE = "Kelvo cell exceeded its mesh byte limit";
inline constexpr std::string_view INVALID_DISTRICT_COLLISION = "Invalid Kelvo district collision data";
inline constexpr std::string_view INVALID_CITY_MESH = "Invalid Kelvo cell mesh";

// The per-part values that pick a part's material; equal infos share one
// cached material.
struct CityMeshPartInfo {
  std::uint64_t kind = 0;  // 0..25 (0 with a surface response)
  bool on_terrain_map = false;
  std::uint8_t roughness_steps = 0;  // 0..8, eighths of roughness
  std::uint8_t metallic_steps = 0;   // 0..4, quarters of metallic
  friend auto operator<=>(const CityMeshPartInfo&, const CityMeshPartInfo&) = default;
};

// The quantised steps of a part header's roughness (eighths) and metallic
// (quarters): clamped below at 0, rounded half away from zero, full above 1.
std::uint8_t roughness_steps(float roughness);
std::uint8_t metallic_steps(float metallic);

struct CityMesh {
  std::vector<fw::Handle<fw::Mesh>> parts;  // "surface-<i>", file order
  std::vector<CityMeshPartInfo> part_infos;
  // Absent for parts without triangles, with a non-finite bound, or of
  // kinds 5 and 16 without a response.
  std::vector<std::shared_ptr<const impact_surfaces::PartSurfaceMesh>> part_surfaces;
  std::vector<CollisionRecord> collision_records;
  // Present only when every part carries a response; one per part.
  std::optional<std::vector<render_assets::SurfaceResponse>> responses;
  // District files: a triangle-mesh shape over the above-ground triangles
  // of the last road part, shared by every collider made from it; null
  // when there is none.
  geometry::SharedShape district_collider;
  // Upload bytes of each part mesh (uploads::upload_size), recorded at
  // parse time beside `parts` for the upload admission.
  std::vector<std::uint64_t> part_upload_bytes;
  // Part meshes already handed to the render world by the upload admission.
  std::size_t admitted_parts = 0;
};

struct CityMeshError {
  std::string message;  // one of the three texts above, or the reader's failure
  friend bool operator==(const CityMeshError&, const CityMeshError&) = default;
};
void fw_display(std::string& out, const CityMeshError& e);

// The load error of a broken payload or part.
CityMeshError invalid_city_mesh();

// A parsed file before its part meshes become sub-assets: `meshes[i]` is
// part i, `asset.parts` is still empty.
struct ParsedCityMesh {
  CityMesh asset;
  std::vector<fw::Mesh> meshes;
};

// Reflected whole (its parts are handles, shared shapes and decoded records
// that mean nothing as separate fields), under its own type path, so the
// asset reflection can reach the loaded city meshes by type path.
FW_REFLECT_OPAQUE(CityMesh, "kelvo::game::world::CityMesh");

// How the loader treats a file by the last component of its path.
struct CityMeshFileRole {
  bool district = false;  // "district-..." (district detail files too)
  bool body = false;      // "...body.ksp"
};
CityMeshFileRole city_mesh_file_role(std::string_view file_name);

// Parses a whole file. Pure; safe on any thread.
fw::Expected<ParsedCityMesh, CityMeshError> parse_city_mesh(std::span<const std::byte> file, CityMeshFileRole role);

class CityMeshLoader {
public:
  using Asset = CityMesh;
  struct Settings {};
  using Error = CityMeshError;
  static std::span<const std::string_view> extensions();
  fw::Expected<CityMesh, CityMeshError> load(fw::Reader& reader, const Settings& settings,
                                             fw::LoadContext& ctx) const;
};

}  // namespace kelvo::game::world
