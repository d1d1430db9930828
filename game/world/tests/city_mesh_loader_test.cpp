// The city-mesh loader through the asset server: size cap, wrapper and
// payload rules, name rules, district collider, responses, ray-test meshes,
// the asset reflection of a loaded file, and a mutation loop over the pure
// parser.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>

#include "city_mesh_fixtures.hpp"
#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/asset/reflect_asset.hpp"
#include "kelvo/game/world/city_mesh.hpp"
#include "kelvo/geometry/shape/shape.hpp"

namespace kelvo::game::world {
namespace {

using fixtures::as_bytes;
using fixtures::response;
using fixtures::triangle;

// Builds city-mesh files in memory, damages or varies them, and checks what the loader makes of
// each one. Most tests go through the fixture: load() embeds the bytes, requests them from the
// asset server, runs one app update and returns the stored asset or the error text. The byte
// helpers ksp() and put_u32() produce valid files and overwrite fields in them, so a bad case
// differs from a good one in a known place. The remaining tests call the step functions and the
// parser directly, without an app. Handles gathered by load() live as long as the fixture, and
// each test gets a fresh app.
class Loader : public ::testing::Test {
protected:
  void SetUp() override {
    fw::AssetPlugin plugin;
    // load() runs a single update and then reads the result, so loading has to finish within that
    // update; background tasks could still be pending.
    plugin.server_settings.inline_tasks = true;
    app_.add_plugins(std::move(plugin));
    fw::init_asset<fw::Mesh>(app_);
    fw::init_asset<CityMesh>(app_);
    fw::register_asset_loader(app_, CityMeshLoader{});
  }

  // mesh points into the asset store and is not a copy. It is null when the load failed, so tests
  // check it before reading through it.
  struct Result {
    const CityMesh* mesh = nullptr;
    std::string error;  // empty when loaded
  };
  // The name is both the embedded path and the asset's identity. Tests that load several files
  // give each its own name, because a repeated path could return the earlier asset instead of the
  // new bytes.
  Result load(const std::string& name, std::span<const std::uint8_t> bytes) {
    fw::embedded_asset(app_, "t", name, as_bytes(bytes));
    // The handle is kept in a member, not a local, so the asset still has an owner when the test
    // inspects Result::mesh after this returns.
    handles_.push_back(app_.world().resource<fw::AssetServer>().load<CityMesh>("embedded://t/" + name));
    app_.update();
    const fw::Handle<CityMesh>& h = handles_.back();
    Result r;
    r.mesh = app_.world().resource<fw::Assets<CityMesh>>().get(h.id());
    const fw::LoadState state = app_.world().resource<fw::AssetServer>().get_load_state(h.id());
    if (state.error) r.error = state.error->message;
    return r;
  }
  const fw::Mesh* part_mesh(const CityMesh& m, std::size_t i) {
    return app_.world().resource<fw::Assets<fw::Mesh>>().get(m.parts.at(i).id());
  }
  std::size_t mesh_count() { return app_.world().resource<fw::Assets<fw::Mesh>>().len(); }

  fw::App app_;
  // In load order; the reflection test takes the id of its latest load from the back.
  std::vector<fw::Handle<CityMesh>> handles_;
};

std::vector<std::uint8_t> ksp(int version, std::vector<KspPart> parts) { return write_ksp(version, parts); }

// Writes v low byte first over four existing bytes. It never grows the buffer, so at + 4 must not
// pass its end. 32769 is 0x8001 and becomes 01 80 00 00.
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST_F(Loader, file_and_wrapper_rules) {
  const std::vector<std::uint8_t> one = ksp(4, {triangle(7)});
  // Pins the layout that the byte offsets below rely on: 8 bytes of file header, 20 of part
  // header, 3 * 24 of vertices and 3 * 2 of indices make 106. The last index therefore starts at
  // byte 104. A change to the writer's layout should stop here, before the edits hit the wrong
  // fields.
  ASSERT_EQ(one.size(), 106u);
  const CollisionRecord box{1, 2, 3, 0.5f, 4};
  // Takes the bytes by value, so each edit works on its own copy and the shared valid file stays
  // intact for later rows.
  auto with = [](std::vector<std::uint8_t> b, auto f) {
    f(b);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string_view error;  // empty: loads
  };
  // The expected text tells which layer refused the file. Wrapper faults (length, record count,
  // record values) give INVALID_DISTRICT_COLLISION, while a bad payload inside a sound wrapper
  // gives INVALID_CITY_MESH. The wrapper header is 12 bytes with the record count at byte 8, and
  // the payload follows directly, so byte 15 is the version digit of the inner file. Limits come
  // in pairs where possible, such as 1024 against 1025 and 64 parts against 65.
  const std::vector<Case> cases = {
      {"bare KSP4, one triangle", one, {}},
      {"one byte more", with(one, [](auto& b) { b.push_back(0); }), INVALID_CITY_MESH},
      {"one byte less", with(one, [](auto& b) { b.pop_back(); }), INVALID_CITY_MESH},
      {"three bytes", {'K', 'S', 'P'}, INVALID_CITY_MESH},
      {"empty", {}, INVALID_CITY_MESH},
      {"no records", wrap_district(one, {}), {}},
      {"one record", wrap_district(one, std::vector{box}), {}},
      {"wrapper shorter than its header", {'K', 'S', 'D', '1', 0, 0, 0}, INVALID_DISTRICT_COLLISION},
      {"wrapper length one short", with(wrap_district(one, std::vector{box}), [](auto& b) { b.pop_back(); }),
       INVALID_DISTRICT_COLLISION},
      {"wrapper length one long", with(wrap_district(one, std::vector{box}), [](auto& b) { b.push_back(0); }),
       INVALID_DISTRICT_COLLISION},
      {"32,769 records", with(wrap_district(one, {}), [](auto& b) { put_u32(b, 8, 32769); }),
       INVALID_DISTRICT_COLLISION},
      {"half length 1025", wrap_district(one, std::vector{CollisionRecord{1, 2, 1025, 0, 4}}),
       INVALID_DISTRICT_COLLISION},
      {"half length 1024", wrap_district(one, std::vector{CollisionRecord{1, 2, 1024, 0, 4}}), {}},
      {"height 91", wrap_district(one, std::vector{CollisionRecord{1, 2, 3, 0, 91}}), INVALID_DISTRICT_COLLISION},
      {"NaN centre", wrap_district(one, std::vector{CollisionRecord{NAN, 2, 3, 0, 4}}), INVALID_DISTRICT_COLLISION},
      {"mesh_length 3", wrap_district(std::vector<std::uint8_t>{'K', 'S', 'P'}, {}), INVALID_CITY_MESH},
      {"KSP7 behind valid records",
       with(wrap_district(one, std::vector{box}), [](auto& b) { b[15] = '7'; }), INVALID_CITY_MESH},
      {"trailing byte in the payload", wrap_district(with(one, [](auto& b) { b.push_back(0); }), {}),
       INVALID_CITY_MESH},
      {"part count 0", with(one, [](auto& b) { put_u32(b, 4, 0); }), INVALID_CITY_MESH},
      {"65 parts in v4", ksp(4, std::vector<KspPart>(65, triangle(7))), INVALID_CITY_MESH},
      {"64 parts in v4", ksp(4, std::vector<KspPart>(64, triangle(7))), {}},
      {"65 parts in v5", ksp(5, std::vector<KspPart>(65, KspPart{triangle(0)})), {}},
      {"129 parts in v6", ksp(6, std::vector<KspPart>(129, KspPart{triangle(0)})), INVALID_CITY_MESH},
      {"kind 17 in v3", ksp(3, {triangle(17)}), INVALID_CITY_MESH},
      {"index equal to the vertex count", with(one, [](auto& b) { b[104] = 3; }), INVALID_CITY_MESH},
  };
  int n = 0;
  for (const Case& c : cases) {
    const Result r = load("case" + std::to_string(n++) + ".ksp", c.bytes);
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_EQ(r.mesh != nullptr, c.error.empty()) << c.what;
  }
}

TEST_F(Loader, the_size_cap_counts_the_whole_file_and_refuses_before_parsing) {
  // 12 + (40 + 24 V) + 20 R = 0x1400000 with V = 873,807 and R = 5.
  KspPart big = triangle(7);
  // All vertices sit at the origin except the two moved next, which keep indices 0, 1, 2 a real
  // triangle. With this many vertices an index no longer fits 16 bits, so the three take 12 bytes,
  // not 6. That gives the 40 in the sum above: 8 + 20 + 12.
  big.positions.assign(873807, fw::Vec3{0, 0, 0});
  big.positions[1] = {1, 0, 0};
  big.positions[2] = {0, 0, 1};
  std::vector<std::uint8_t> file = wrap_district(ksp(4, {big}), std::vector<CollisionRecord>(5, {0, 0, 1, 0, 1}));
  // 12 + 40 + 20,971,368 + 100 = 20,971,520. A file of exactly the cap must load; the limit is
  // inclusive.
  ASSERT_EQ(file.size(), MAX_FILE_BYTES);
  const Result exact = load("exact.ksp", file);
  EXPECT_EQ(exact.error, "");
  ASSERT_NE(exact.mesh, nullptr);
  EXPECT_EQ(exact.mesh->collision_records.size(), 5u);

  // One byte more is refused even though its header is garbage: nothing is
  // parsed.
  file.push_back(0);
  // With the magic destroyed, a loader that parsed first would report a format error, so the size
  // message shows which check runs first.
  std::memcpy(file.data(), "XXXX", 4);
  EXPECT_EQ(load("over.ksp", file).error, CITY_MESH_TOO_LARGE);
}

// A leading "district-" decides first and keeps part data in the main world, even when the name
// also ends in "body.ksp". A "body.ksp" ending keeps it in both worlds, but only if the file has
// responses, which version 5 provides and version 4 does not. Everything else goes to the render
// world alone. The rules look at the file name without its folder, as the numbered folders below
// show.
TEST_F(Loader, name_rules_set_where_part_data_lives) {
  const auto v4 = ksp(4, {triangle(7)});
  const auto v5 = ksp(5, {KspPart{triangle(0)}});
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>* bytes;
    fw::RenderAssetUsages usage;
  };
  const Case cases[] = {
      {"district-v22-1-2.ksp", &v4, fw::RenderAssetUsages::MAIN_WORLD},
      {"district-detail-v17--23-1.ksp", &v5, fw::RenderAssetUsages::MAIN_WORLD},
      {"my-body.ksp", &v5, fw::RenderAssetUsages::all()},
      {"body.ksp", &v5, fw::RenderAssetUsages::all()},
      {"body.ksp", &v4, fw::RenderAssetUsages::RENDER_WORLD},  // no response
      {"district-body.ksp", &v4, fw::RenderAssetUsages::MAIN_WORLD},
      {"xdistrict-1.ksp", &v4, fw::RenderAssetUsages::RENDER_WORLD},
      {"cell-v11--3-2.ksp", &v4, fw::RenderAssetUsages::RENDER_WORLD},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each name in its own folder so a repeated name is a new load.
    const Result r = load(std::to_string(n++) + "/" + c.name, *c.bytes);
    ASSERT_NE(r.mesh, nullptr) << c.name << ": " << r.error;
    const fw::Mesh* part = part_mesh(*r.mesh, 0);
    ASSERT_NE(part, nullptr) << c.name;
    EXPECT_EQ(part->asset_usage, c.usage) << c.name;
  }
  EXPECT_FALSE(city_mesh_file_role("district").district);  // 8 characters
  EXPECT_TRUE(city_mesh_file_role("district-").district);
  EXPECT_FALSE(city_mesh_file_role("ody.ksp").body);
}

// Only kind 4 counts, and a triangle is kept as soon as one vertex reaches y = 0.045. Each later
// kind 4 part replaces the earlier result, even with nothing: a part at 1.0 followed by one at
// 0.044 ends without a collider.
TEST_F(Loader, district_collider_takes_the_last_road_part_above_the_threshold) {
  KspPart low = triangle(4, 0.044f);
  KspPart touching = low;
  touching.positions[2].y = 0.045f;
  const KspPart high = triangle(4, 1.0f);
  struct Case {
    const char* what;
    const char* name;
    std::vector<KspPart> parts;
    std::optional<std::size_t> triangles;  // none: no collider
  };
  const Case cases[] = {
      {"all below", "district-a.ksp", {low}, std::nullopt},
      {"one vertex at the threshold", "district-b.ksp", {touching}, 1},
      {"two parts: the second decides", "district-c.ksp", {high, fixtures::square(4, 0, 0, 2, 2, 1)}, 2},
      {"two parts: an empty second leaves none", "district-d.ksp", {high, low}, std::nullopt},
      {"not a district file", "cell-e.ksp", {high}, std::nullopt},
      {"road parts only", "district-f.ksp", {triangle(2, 1.0f)}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Result r = load(c.name, ksp(4, c.parts));
    ASSERT_NE(r.mesh, nullptr) << c.what;
    if (!c.triangles) {
      EXPECT_TRUE(r.mesh->district_collider.is_null()) << c.what;
      // Leaves before the shape is read, since there is no collider to dereference.
      continue;
    }
    ASSERT_FALSE(r.mesh->district_collider.is_null()) << c.what;
    ASSERT_NE(r.mesh->district_collider->as<geometry::TriMesh>(), nullptr) << c.what;
    EXPECT_EQ(r.mesh->district_collider->as<geometry::TriMesh>()->triangle_count(), *c.triangles) << c.what;
  }
}

// Walks the route of code that knows the type only by its path string: registry entry, asset
// accessor, reflected value, then back to a CityMesh. The rebuilt copy must hold handles to the
// same part meshes, hence the comparison by id.
TEST_F(Loader, a_loaded_city_mesh_is_reached_by_type_path_through_the_asset_reflection) {
  fw::register_asset_reflect<CityMesh>(app_);
  const Result r = load("reflected.ksp", ksp(4, {triangle(2)}));
  ASSERT_NE(r.mesh, nullptr) << r.error;
  const auto* reg = app_.type_registry().get_with_type_path("kelvo::game::world::CityMesh");
  ASSERT_NE(reg, nullptr);
  const auto* assets = reg->data<fw::ReflectAsset>();
  ASSERT_NE(assets, nullptr);
  EXPECT_EQ(assets->len(app_.world()), 1u);
  const auto value = assets->get(app_.world(), handles_.back().untyped_id());
  ASSERT_TRUE(value.has_value());
  const std::optional<CityMesh> copy = fw::from_reflect<CityMesh>(*value);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->parts.size(), 1u);
  EXPECT_EQ(copy->parts[0].id(), r.mesh->parts[0].id());
}

TEST_F(Loader, responses_ray_test_meshes_and_part_infos) {
  KspPart no_indices = triangle(0);
  // The vertices stay, so the part still gets a mesh, an info and an upload size, but there is no
  // triangle to build a ray-test mesh from.
  no_indices.indices.clear();
  KspPart shiny = triangle(0);
  shiny.roughness = 0.3125f;  // 2.5 eighths: rounds away from zero to 3
  shiny.metallic = 1.5f;
  const Result v4 = load("v4.ksp", ksp(4, {triangle(5), triangle(16), no_indices, triangle(2), shiny}));
  ASSERT_NE(v4.mesh, nullptr) << v4.error;
  const CityMesh& m = *v4.mesh;
  EXPECT_FALSE(m.responses.has_value());
  ASSERT_EQ(m.part_surfaces.size(), 5u);
  EXPECT_EQ(m.part_surfaces[0], nullptr);  // kind 5
  EXPECT_EQ(m.part_surfaces[1], nullptr);  // kind 16
  EXPECT_EQ(m.part_surfaces[2], nullptr);  // no triangle
  EXPECT_NE(m.part_surfaces[3], nullptr);
  // The last two numbers are roughness in eighths and metallic in quarters. For the shiny part
  // below, 0.3125 * 8 = 2.5 rounds to 3, and metallic 1.5 is limited to 1 and gives 4.
  EXPECT_EQ(m.part_infos[3], (CityMeshPartInfo{2, true, 4, 0}));
  EXPECT_EQ(m.part_infos[4], (CityMeshPartInfo{0, false, 3, 4}));
  EXPECT_EQ(m.admitted_parts, 0u);
  EXPECT_EQ(m.parts.size(), 5u);
  // The upload admission sizes parts from this list: one entry per part,
  // equal to what the kept mesh uploads (the part without indices too).
  ASSERT_EQ(m.part_upload_bytes.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(m.part_upload_bytes[i], part_mesh(m, i)->byte_sizes().total()) << i;
  // Both parts have the same three vertices, so the difference is the index data.
  EXPECT_LT(m.part_upload_bytes[2], m.part_upload_bytes[3]);
  EXPECT_EQ(app_.world().resource<fw::AssetServer>().get_path(m.parts[4].id())->label(), "surface-4");

  KspPart a{triangle(0)}, b{triangle(0)};
  a.response = response(0.5f);
  b.response = response(0.9f, 3);
  b.response->class_ = 0;
  const Result v5 = load("v5.ksp", ksp(5, {a, b}));
  ASSERT_NE(v5.mesh, nullptr) << v5.error;
  ASSERT_TRUE(v5.mesh->responses.has_value());
  ASSERT_EQ(v5.mesh->responses->size(), 2u);
  EXPECT_FLOAT_EQ((*v5.mesh->responses)[1].response_c, 0.9f);
  // With a response, kinds 5 and 16 cannot occur; every part has a mesh.
  EXPECT_NE(v5.mesh->part_surfaces[0], nullptr);
}

// Roughness has 8 steps and metallic 4, so 0.0625 is 0.5 of a roughness step and rounds up to 1,
// but 0.25 of a metallic step and rounds to 0. Values outside 0 to 1 are limited; 1e30 must be cut
// down before the conversion, as an integer of 8 bits cannot hold it.
TEST(CityMeshSteps, quantised_roughness_and_metallic) {
  struct Case {
    float v;
    std::uint8_t rough, metal;
  };
  const Case cases[] = {{-1.0f, 0, 0}, {0.0f, 0, 0}, {0.0625f, 1, 0}, {0.125f, 1, 1},
                        {0.5f, 4, 2},  {1.0f, 8, 4}, {1.0001f, 8, 4}, {1e30f, 8, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(roughness_steps(c.v), c.rough) << c.v;
    EXPECT_EQ(metallic_steps(c.v), c.metal) << c.v;
  }
}

TEST_F(Loader, a_failed_load_keeps_no_part_mesh) {
  std::vector<std::uint8_t> broken = ksp(4, {triangle(7), triangle(7)});
  // This is the high byte of a 16-bit index of value 2, which becomes 9 * 256 + 2 = 2306 against
  // three vertices. The first part is still valid, so a loader that published meshes part by part
  // would leave one behind.
  broken.back() = 9;  // the second part's last index is out of range
  const Result r = load("broken.ksp", broken);
  EXPECT_EQ(r.error, INVALID_CITY_MESH);
  EXPECT_EQ(r.mesh, nullptr);
  EXPECT_EQ(mesh_count(), 0u);
}

// Every damaged file either parses or fails with one of the three texts.
TEST(CityMeshParse, mutations_load_or_fail_with_a_known_message) {
  KspPart water = triangle(18);
  water.uvs = {{0, 0}, {1, 0}, {0, 1}};
  KspPart facade = triangle(20);
  KspPart shell{triangle(0)};
  shell.response = response(0.5f, 2);
  const std::vector<std::vector<std::uint8_t>> seeds = {
      ksp(4, {triangle(7), triangle(4, 1.0f), water, facade}),
      wrap_district(ksp(4, {triangle(4, 1.0f)}), std::vector<CollisionRecord>{{1, 2, 3, 0, 4}, {5, 6, 7, 1, 8}}),
      ksp(6, {shell, KspPart{triangle(0)}}),
      ksp(3, {triangle(8), water}),
  };
  // The fixed seed makes a failing round repeatable, as the standard specifies this generator's
  // output.
  std::mt19937 rng(20261218);
  // Seeds take turns, 1000 rounds each. The name alternates too, so seeds 0 and 2 are parsed as
  // body files and seeds 1 and 3 as district files.
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::uint8_t> b = seeds[round % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0: b[rng() % b.size()] = static_cast<std::uint8_t>(rng()); break;
        case 1: b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        // Cuts to a length from 0 up to the current size. An empty buffer gets one byte back,
        // because the next edit takes a remainder by b.size().
        case 2: b.resize(rng() % (b.size() + 1)); if (b.empty()) b.push_back(0); break;
        default: b.push_back(static_cast<std::uint8_t>(rng())); break;
      }
    }
    const std::vector<std::byte> bytes = as_bytes(b);
    const auto r = parse_city_mesh(bytes, city_mesh_file_role(round % 2 ? "district-1-1.ksp" : "x-body.ksp"));
    if (r) {
      // Infos and ray-test meshes are looked up by part index, so a file that parses must yield
      // lists of equal length.
      ASSERT_EQ(r->meshes.size(), r->asset.part_infos.size());
      ASSERT_EQ(r->meshes.size(), r->asset.part_surfaces.size());
      continue;
    }
    const std::string& m = r.error().message;
    ASSERT_TRUE(m == INVALID_CITY_MESH || m == INVALID_DISTRICT_COLLISION || m == CITY_MESH_TOO_LARGE) << m;
  }
}

}  // namespace
}  // namespace kelvo::game::world
