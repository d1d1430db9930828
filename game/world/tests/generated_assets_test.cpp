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
#include <optional>
#include <string>
#include <vector>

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

// The overview map as the map camera sees it, straight down: the colour of
// the highest triangle over a point (x, z), none where nothing lies.
struct OverviewTop {
  const std::vector<fw::Vec3>& p;
  const std::vector<fw::Vec4>& c;
  std::vector<std::uint32_t> idx;
  std::optional<fw::Vec4> at(float x, float z) const {
    std::optional<fw::Vec4> top;
    float top_y = -1e30f;
    for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
      const fw::Vec3 &a = p[idx[t]], &b = p[idx[t + 1]], &d = p[idx[t + 2]];
      const auto side = [&](const fw::Vec3& u, const fw::Vec3& v) {
        return (v.x - u.x) * (z - u.z) - (v.z - u.z) * (x - u.x);
      };
      const float s1 = side(a, b), s2 = side(b, d), s3 = side(d, a);
      const bool inside = (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
      if (inside && a.y > top_y) {
        top_y = a.y;
        top = c[idx[t]];
      }
    }
    return top;
  }
};

// The map shows the city the catalogs lay out, not one colour: over the
// ground grid its streets and the cells' roofs, over every district its
// ground and its crossing roads, and land beyond the districts.
TEST(GeneratedAssets, the_overview_map_shows_the_streets_roofs_and_districts_of_the_catalogs) {
  const auto bytes = bytes_of("city-overview.kom");
  ASSERT_TRUE(bytes.has_value());
  auto parsed = map_overview::parse_overview(*bytes);
  ASSERT_TRUE(parsed.has_value());
  const fw::Mesh& mesh = parsed->mesh;
  const auto& positions = *mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  const auto& colours = *mesh.attribute(fw::mesh_attributes::COLOR)->as<fw::Vec4>();
  const OverviewTop top{positions, colours, mesh.indices()->to_u32()};
  const auto colour = [&](float x, float z) {
    const std::optional<fw::Vec4> c = top.at(x, z);
    EXPECT_TRUE(c.has_value()) << x << ", " << z;
    return c.value_or(fw::Vec4{-1, -1, -1, -1});
  };
  // The ground grid: a street along z at x = 24, a cell's street along x at
  // z0 + 24 of the cell (0, -2), the first roof of that cell at (7, z0 + 7)
  // and the grass between the grid's streets and the cells' strips.
  const fw::Vec4 street = colour(24.0f, -150.0f), cell_street = colour(10.0f, -72.0f),
                 roof = colour(7.0f, -89.0f), grass = colour(-380.0f, 236.0f);
  EXPECT_EQ(street, cell_street);
  EXPECT_NE(roof, street);
  EXPECT_NE(grass, street);
  EXPECT_NE(grass, roof);
  // Every district: its ground at a corner, its roads where they cross.
  const auto index = read_district_index(builtin::district_catalog_json());
  ASSERT_TRUE(index.has_value());
  std::size_t checked = 0;
  for (const DistrictAsset& d : index->cells) {
    const float x0 = static_cast<float>(d.cell[0]) * 320.0f, z0 = static_cast<float>(d.cell[1]) * 320.0f;
    // The ground grid lies over the districts under it.
    if (x0 + 320.0f > -384.0f && x0 < 192.0f && z0 + 320.0f > -240.0f && z0 < 240.0f) continue;
    if (++checked % 97 != 1) continue;  // a spread of them: each probe walks every triangle
    EXPECT_EQ(colour(x0 + 160.0f, z0 + 160.0f), street) << d.asset;
    const fw::Vec4 ground = colour(x0 + 2.0f, z0 + 2.0f);
    EXPECT_NE(ground, street) << d.asset;
    EXPECT_NE(ground, roof) << d.asset;
  }
  EXPECT_GT(checked, 3000u);
  // Beyond the districts: the land, unlike a district's ground.
  const fw::Vec4 land = colour(-37 * 320.0f + 5.0f, -51 * 320.0f + 5.0f);
  EXPECT_NE(land, colour(static_cast<float>(index->cells[0].cell[0]) * 320.0f + 2.0f,
                         static_cast<float>(index->cells[0].cell[1]) * 320.0f + 2.0f));
}

// Every triangle of every generated mesh is wound counter-clockwise seen
// from the side its vertex normals face, the side the renderer draws as the
// front. A wall wound the other way is culled from the street, and the
// box's far wall, seen from within, shows in its place with a normal that
// points away from the viewer: lit from behind and read as hidden by the
// ambient occlusion.
TEST(GeneratedAssets, every_triangle_faces_the_side_its_normals_point_to) {
  std::size_t triangles = 0, upright = 0;
  for (const Named& n : catalog_names()) {
    SCOPED_TRACE(n.name);
    const auto bytes = bytes_of(n.name);
    ASSERT_TRUE(bytes.has_value());
    const auto parsed = parse_city_mesh(*bytes, city_mesh_file_role(n.name));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    std::size_t wrong = 0;
    for (const fw::Mesh& mesh : parsed->meshes) {
      const auto* positions = mesh.attribute(fw::mesh_attributes::POSITION);
      const auto* normals = mesh.attribute(fw::mesh_attributes::NORMAL);
      const fw::Indices* indices = mesh.indices();
      if (positions == nullptr || normals == nullptr || indices == nullptr) continue;
      const auto& p = *positions->as<fw::Vec3>();
      const auto& nm = *normals->as<fw::Vec3>();
      const std::vector<std::uint32_t> idx = indices->to_u32();
      for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
        const std::uint32_t a = idx[t], b = idx[t + 1], c = idx[t + 2];
        const fw::Vec3 face = (p[b] - p[a]).cross(p[c] - p[a]);
        if (face.dot(face) < 1e-12f) continue;
        ++triangles;
        upright += std::abs(face.y) < 1e-3f * std::sqrt(face.dot(face));
        wrong += face.dot(nm[a] + nm[b] + nm[c]) <= 0.0f;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
  EXPECT_GT(triangles, 0u);
  EXPECT_GT(upright, 0u);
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

// What lies flat on the ground grid (the base ground and every cell, which
// the game draws one over the other): the triangles near the ground whose
// face is nearly level, with their part kind.
struct FlatTriangle {
  fw::Vec3 a, b, c;
  bool street = false;
};

// Streets are the parts the vehicle reflections draw (kinds 2, 4 and 19).
bool is_street_kind(std::uint64_t kind) { return kind == 2 || kind == 4 || kind == 19; }

// The height of `t` over (x, z) when the point lies inside its footprint by
// more than `inset` in barycentric terms (a negative inset takes the edges
// too); none otherwise.
std::optional<float> height_over(const FlatTriangle& t, float x, float z, float inset) {
  const float d = (t.b.z - t.c.z) * (t.a.x - t.c.x) + (t.c.x - t.b.x) * (t.a.z - t.c.z);
  if (std::abs(d) < 1e-9f) return std::nullopt;
  const float u = ((t.b.z - t.c.z) * (x - t.c.x) + (t.c.x - t.b.x) * (z - t.c.z)) / d;
  const float v = ((t.c.z - t.a.z) * (x - t.c.x) + (t.a.x - t.c.x) * (z - t.c.z)) / d;
  const float w = 1.0f - u - v;
  if (u <= inset || v <= inset || w <= inset) return std::nullopt;
  return u * t.a.y + v * t.b.y + w * t.c.y;
}

// Street parts lie on top of the ground cells' terrain and of each other:
// a street inside the terrain's relief pokes through it triangle by
// triangle (and the terrain shadows it), two parts at one height fight for
// the same depth; either leaves dark stripes in the lit picture. Probes:
// points on a 1 m lattice inside every street triangle, and every vertex
// of the flat parts below the streets.
TEST(GeneratedAssets, street_parts_lie_a_layer_above_the_ground_and_apart_from_each_other) {
  // Planes this far apart keep their order in the reversed 32-bit float
  // depth at every distance the game camera draws.
  constexpr float MIN_GAP = 0.004f;
  // What counts as lying on the ground, and as level.
  constexpr float GROUND_LEVEL = 0.25f;
  constexpr float LEVEL_NORMAL_Y = 0.95f;
  constexpr float BUCKET = 4.0f;
  const auto game = read_game_catalog(builtin::world_catalog_json());
  ASSERT_TRUE(game.has_value());
  std::vector<std::string> names{game->ground};
  for (const RawCell& c : game->cells) names.push_back(c.base.asset);

  std::vector<FlatTriangle> flat;
  for (const std::string& name : names) {
    const auto bytes = bytes_of(name);
    ASSERT_TRUE(bytes.has_value()) << name;
    const auto parsed = parse_city_mesh(*bytes, city_mesh_file_role(name));
    ASSERT_TRUE(parsed.has_value()) << name;
    ASSERT_EQ(parsed->meshes.size(), parsed->asset.part_infos.size()) << name;
    for (std::size_t i = 0; i < parsed->meshes.size(); ++i) {
      const fw::Mesh& mesh = parsed->meshes[i];
      const fw::VertexAttributeValues* p = mesh.attribute(fw::mesh_attributes::POSITION);
      const auto* points = p ? p->as<fw::Vec3>() : nullptr;
      const fw::Indices* indices = mesh.indices();
      if (!points || !indices) continue;
      for (std::size_t t = 0; t + 2 < indices->len(); t += 3) {
        const FlatTriangle f{(*points)[(*indices)[t]], (*points)[(*indices)[t + 1]], (*points)[(*indices)[t + 2]],
                             is_street_kind(parsed->asset.part_infos[i].kind)};
        if (std::max({f.a.y, f.b.y, f.c.y}) > GROUND_LEVEL) continue;
        const fw::Vec3 n = (f.b - f.a).cross(f.c - f.a);
        if (std::abs(n.y) < LEVEL_NORMAL_Y * n.length()) continue;
        flat.push_back(f);
      }
    }
  }
  // Buckets of BUCKET-metre squares over each triangle's footprint.
  std::map<std::pair<long, long>, std::vector<std::size_t>> buckets;
  auto bucket_of = [&](float v) { return static_cast<long>(std::floor(v / BUCKET)); };
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const FlatTriangle& f = flat[i];
    for (long bx = bucket_of(std::min({f.a.x, f.b.x, f.c.x})); bx <= bucket_of(std::max({f.a.x, f.b.x, f.c.x})); ++bx)
      for (long bz = bucket_of(std::min({f.a.z, f.b.z, f.c.z})); bz <= bucket_of(std::max({f.a.z, f.b.z, f.c.z}));
           ++bz)
        buckets[{bx, bz}].push_back(i);
  }

  std::size_t street_probes = 0, ground_probes = 0;
  std::map<std::string, std::size_t> failures;  // by what failed; the first few of each are shown
  auto report = [&](const char* what, float x, float z, float above, float below) {
    if (++failures[what] <= 3)
      ADD_FAILURE() << what << " at (" << x << ", " << z << "): " << above << " over " << below;
  };
  // Street points: every flat triangle under them lies MIN_GAP lower, every
  // other street MIN_GAP above or below. The lattice is offset so that it
  // never lands on the 1 m edges of the terrain.
  constexpr float OFFSET_X = 0.37f, OFFSET_Z = 0.61f;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const FlatTriangle& s = flat[i];
    if (!s.street) continue;
    const float x0 = std::floor(std::min({s.a.x, s.b.x, s.c.x})), x1 = std::max({s.a.x, s.b.x, s.c.x});
    const float z0 = std::floor(std::min({s.a.z, s.b.z, s.c.z})), z1 = std::max({s.a.z, s.b.z, s.c.z});
    for (float x = x0 + OFFSET_X; x < x1; x += 1.0f)
      for (float z = z0 + OFFSET_Z; z < z1; z += 1.0f) {
        const auto h = height_over(s, x, z, 1e-3f);
        if (!h) continue;
        ++street_probes;
        for (std::size_t j : buckets[{bucket_of(x), bucket_of(z)}]) {
          if (j == i) continue;
          const auto other = height_over(flat[j], x, z, 1e-5f);
          if (!other) continue;
          if (flat[j].street && std::abs(*h - *other) < MIN_GAP) report("two streets share a depth", x, z, *h, *other);
          if (!flat[j].street && *h - *other < MIN_GAP) report("the ground reaches a street", x, z, *h, *other);
        }
      }
  }
  // Ground vertices, edges of the street included: a terrain vertex on a
  // road's border that stands above the road lifts the triangles beside it
  // through the road.
  for (const FlatTriangle& g : flat) {
    if (g.street) continue;
    for (const fw::Vec3& v : {g.a, g.b, g.c}) {
      ++ground_probes;
      for (std::size_t j : buckets[{bucket_of(v.x), bucket_of(v.z)}]) {
        if (!flat[j].street) continue;
        const auto h = height_over(flat[j], v.x, v.z, -1e-5f);
        if (h && *h - v.y < MIN_GAP) report("a ground vertex reaches a street", v.x, v.z, *h, v.y);
      }
    }
  }
  std::printf("ground grid: %zu flat triangles, %zu street probes, %zu ground probes\n", flat.size(), street_probes,
              ground_probes);
  EXPECT_GT(street_probes, 1000u);
  EXPECT_GT(ground_probes, 1000u);
  for (const auto& [what, count] : failures) ADD_FAILURE() << count << " probes: " << what;
}

}  // namespace
}  // namespace kelvo::game::world
