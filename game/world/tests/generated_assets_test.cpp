// The generated asset root against the built-in catalogs: every mesh name
// has a file and a manifest digest of that file, its catalog sizes are the
// file's length and its upload size, and every file loads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "kelvo/game/asset_cache/manifest.hpp"
#include "kelvo/game/map_overview/overview_geometry.hpp"
#include "kelvo/platform/sha256.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/records/world_catalog.hpp"
#include "kelvo/game/world/city_mesh.hpp"
#include "kelvo/geometry/shape/shape.hpp"

namespace kelvo::game::world {
namespace {

namespace fs = std::filesystem;

std::optional<std::vector<std::byte>> bytes_of(const std::string& name) {
  const fs::path p = fs::path(KELVO_CITY_ASSETS) / name;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(raw.size());
  std::memcpy(out.data(), raw.data(), raw.size());
  return out;
}

// What the part meshes take once uploaded.
std::uint64_t upload_size(const ParsedCityMesh& m) {
  std::uint64_t total = 0;
  for (const fw::Mesh& mesh : m.meshes) {
    total += mesh.get_vertex_size() * mesh.count_vertices();
    if (const fw::Indices* i = mesh.indices()) total += i->bytes().size();
  }
  return total;
}

struct Named {
  std::string name;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> sizes;  // catalog bytes and upload bytes
};

std::vector<Named> catalog_names() {
  const auto game = read_game_catalog(builtin::world_catalog_json());
  const auto index = read_district_index(builtin::district_catalog_json());
  EXPECT_TRUE(game.has_value() && index.has_value());
  std::vector<Named> out{{game->ground, std::nullopt}};
  for (const RawCell& c : game->cells) {
    out.push_back({c.base.asset, std::pair{c.base.bytes, c.base.upload_bytes}});
    if (c.detail) out.push_back({c.detail->asset, std::pair{c.detail->bytes, c.detail->upload_bytes}});
  }
  for (const DistrictAsset& d : index->cells) {
    out.push_back({d.asset, std::pair{d.bytes, d.upload_bytes}});
    if (d.detail_asset) out.push_back({*d.detail_asset, std::pair{d.detail_bytes, d.detail_upload_bytes}});
  }
  for (const auto& v : game->vehicles) {
    out.push_back({v.body, std::nullopt});
    if (v.tire) out.push_back({*v.tire, std::nullopt});
    for (const auto& w : v.wheels) {
      out.push_back({w.asset, std::nullopt});
      if (w.upright) out.push_back({*w.upright, std::nullopt});
    }
  }
  return out;
}

TEST(GeneratedAssets, every_catalog_name_has_a_file_that_loads_with_its_catalog_sizes) {
  const std::vector<Named> names = catalog_names();
  ASSERT_GT(names.size(), 100u);
  const asset_cache::AssetManifest manifest = asset_cache::load_builtin_manifest();
  std::size_t districts = 0, bodies = 0;
  for (const Named& n : names) {
    SCOPED_TRACE(n.name);
    const auto bytes = bytes_of(n.name);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_TRUE(manifest.digests.contains(n.name));
    EXPECT_EQ(manifest.digests.at(n.name), platform::sha256_hex(*bytes));
    const auto parsed = parse_city_mesh(*bytes, city_mesh_file_role(n.name));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    if (n.sizes) {
      EXPECT_EQ(n.sizes->first, bytes->size());
      EXPECT_EQ(n.sizes->second, upload_size(*parsed));
    }
    const CityMeshFileRole role = city_mesh_file_role(n.name);
    if (role.district && n.name.starts_with("district-v22-")) {
      ++districts;
      EXPECT_FALSE(parsed->asset.district_collider.is_null());
      EXPECT_FALSE(parsed->asset.collision_records.empty());
    }
    if (role.body) {
      ++bodies;
      EXPECT_TRUE(parsed->asset.responses.has_value());
    }
  }
  EXPECT_GT(districts, 0u);
  EXPECT_GT(bodies, 0u);
  const auto overview = bytes_of("city-overview.kom");
  ASSERT_TRUE(overview.has_value());
  EXPECT_EQ(manifest.digests.at("city-overview.kom"), platform::sha256_hex(*overview));
  EXPECT_TRUE(map_overview::parse_overview(*overview).has_value());
}

// The venue rooms are built 70 units above the city origin (x within
// 5.8, z within 5), kept apart from the city by height and render layer.
// The city's tallest meshes and record boxes reach above 70 elsewhere (the
// test records both heights); no record box whose footprint can reach the
// room's stands as high as its floor.
TEST(GeneratedAssets, the_record_boxes_under_the_venue_rooms_stay_below_them) {
  const auto game = read_game_catalog(builtin::world_catalog_json());
  const auto index = read_district_index(builtin::district_catalog_json());
  ASSERT_TRUE(game.has_value() && index.has_value());
  std::vector<std::string> names{game->ground};
  for (const RawCell& c : game->cells) {
    names.push_back(c.base.asset);
    if (c.detail) names.push_back(c.detail->asset);
  }
  for (const DistrictAsset& d : index->cells) {
    names.push_back(d.asset);
    if (d.detail_asset) names.push_back(*d.detail_asset);
  }
  constexpr float ROOM_HALF_X = 5.8f, ROOM_HALF_Z = 5.0f, ROOM_FLOOR = 70.0f;
  float mesh_top = -INFINITY, record_top = -INFINITY, under_room = -INFINITY;
  std::size_t records = 0;
  for (const std::string& name : names) {
    const auto bytes = bytes_of(name);
    ASSERT_TRUE(bytes.has_value()) << name;
    const auto parsed = parse_city_mesh(*bytes, city_mesh_file_role(name));
    ASSERT_TRUE(parsed.has_value()) << name;
    for (const fw::Mesh& mesh : parsed->meshes)
      if (const fw::VertexAttributeValues* p = mesh.attribute(fw::mesh_attributes::POSITION))
        if (const auto* points = p->as<fw::Vec3>())
          for (const fw::Vec3& v : *points) mesh_top = std::max(mesh_top, v.y);
    for (const CollisionRecord& r : parsed->asset.collision_records) {
      ++records;
      record_top = std::max(record_top, r.height);
      // The box's footprint lies within its half length (plus a wall's
      // thickness) of its centre, whatever its angle.
      const float reach = r.half_length + 1.0f;
      if (std::abs(r.centre_x) <= ROOM_HALF_X + reach && std::abs(r.centre_z) <= ROOM_HALF_Z + reach)
        under_room = std::max(under_room, r.height);
    }
  }
  RecordProperty("highest_mesh", std::to_string(mesh_top));
  RecordProperty("highest_record_box", std::to_string(record_top));
  RecordProperty("highest_record_box_under_the_room", std::to_string(under_room));
  std::printf("city: highest mesh %.2f, highest record box %.2f, under the room %.2f (%zu boxes)\n", mesh_top,
              record_top, under_room, records);
  EXPECT_GT(records, 0u);
  EXPECT_LT(under_room, ROOM_FLOOR);
}

}  // namespace
}  // namespace kelvo::game::world
