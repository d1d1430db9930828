// The overview loader: sizes, magic, colours, and the refusals of indices
// out of range, non-finite positions and counts whose sizes overflow 32 bits.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/asset/embedded.hpp"
#include "kelvo/game/map_overview/overview_geometry.hpp"

namespace kelvo::game::map_overview {
namespace {

// Builds a file image byte by byte: four magic bytes, the counts of vertices and indices, then 16
// bytes for a vertex and 4 for an index. The counts are written as given and not compared with
// what is appended, which lets the cases describe files whose counts lie.
struct Kom {
  std::vector<std::byte> b;
  Kom(std::uint32_t v, std::uint32_t i) {
    for (char c : {'K', 'O', 'M', '1'}) b.push_back(static_cast<std::byte>(c));
    u32(v);
    u32(i);
  }
  Kom& u32(std::uint32_t x) {
    // Lowest byte first, whatever the host's order: 0x10000001 becomes 01 00 00 10.
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::byte>(x >> (8 * k)));
    return *this;
  }
  Kom& vertex(float x, float y, float z, std::uint8_t r, std::uint8_t g, std::uint8_t bl, std::uint8_t unused = 0) {
    for (float f : {x, y, z}) u32(std::bit_cast<std::uint32_t>(f));
    for (std::uint8_t c : {r, g, bl, unused}) b.push_back(static_cast<std::byte>(c));
    return *this;
  }
};

// 12 header bytes, 3 * 16 for vertices and 3 * 4 for indices make 72. The 77 sits in the second
// vertex's unused byte, so a loader that read it would show up in the colours.
Kom triangle() {
  Kom k(3, 3);
  k.vertex(0, 0, 0, 255, 0, 128).vertex(1, 0, 0, 0, 0, 0, 77).vertex(0, 0, 1, 1, 2, 3);
  k.u32(0).u32(1).u32(2);
  return k;
}

TEST(OverviewLoader, sizes_magic_and_refusals) {
  // Takes the builder by value, so each edit works on its own copy.
  auto with = [](Kom k, auto f) {
    f(k.b);
    return k.b;
  };
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
    bool ok;
  };
  // For the index equal to V, the last index is stored as 02 00 00 00; writing 3 to its low byte
  // makes it 3 with only vertices 0 to 2 present. For the wrapping index count, 4 * 0x40000000 is
  // 2^32, which becomes 0 in 32 bits and would make the bare 12-byte header look complete.
  const Case cases[] = {
      {"empty mesh", Kom(0, 0).b, true},
      {"one triangle", triangle().b, true},
      {"one byte longer", with(triangle(), [](auto& b) { b.push_back(std::byte{0}); }), false},
      {"one byte shorter", with(triangle(), [](auto& b) { b.pop_back(); }), false},
      {"11 bytes", with(Kom(0, 0), [](auto& b) { b.pop_back(); }), false},
      {"other magic", with(Kom(0, 0), [](auto& b) { b[3] = std::byte{'2'}; }), false},
      {"index equal to V", with(triangle(), [](auto& b) { b.back() = std::byte{0}; b[b.size() - 4] = std::byte{3}; }),
       false},
      {"NaN position", with(triangle(), [](auto& b) { std::memset(b.data() + 12, 0xFF, 4); }), false},
      {"infinite position", with(triangle(), [](auto& b) {
         const auto inf = std::bit_cast<std::uint32_t>(INFINITY);
         // Skips the header, the first vertex and the second vertex's x, so its y becomes
         // infinite.
         std::memcpy(b.data() + 12 + 16 + 4, &inf, 4);
       }), false},
      // 16 V = 2^32 + 16 and 4 I = 2^32 - 4 wrap to 16 and -4 in 32 bits.
      {"counts that wrap 32-bit sizes", Kom(0x10000001u, 0x3FFFFFFFu).vertex(0, 0, 0, 0, 0, 0).b, false},
      {"index count that wraps", Kom(0, 0x40000000u).b, false},
  };
  for (const Case& c : cases) {
    const auto r = parse_overview(c.bytes);
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    if (!r) {
      EXPECT_EQ(r.error().message, INVALID_OVERVIEW) << c.what;
    }
  }
}

TEST(OverviewLoader, colours_normals_and_indices) {
  const auto r = parse_overview(triangle().b);
  ASSERT_TRUE(r.has_value());
  const fw::Mesh& m = r->mesh;
  EXPECT_EQ(m.asset_usage, fw::RenderAssetUsages::RENDER_WORLD);
  const auto* colours = m.attribute(fw::mesh_attributes::COLOR)->as<fw::Vec4>();
  ASSERT_EQ(colours->size(), 3u);
  EXPECT_FLOAT_EQ((*colours)[0].x, 1.0f);
  EXPECT_FLOAT_EQ((*colours)[0].y, 0.0f);
  // Byte 128 is decoded from sRGB to linear: 128 / 255 is about 0.502, which gives 0.2158. The
  // ends 0 and 255 stay 0 and 1.
  EXPECT_NEAR((*colours)[0].z, 0.2158f, 1e-4f);
  EXPECT_FLOAT_EQ((*colours)[0].w, 1.0f);
  // The fourth byte is not read.
  EXPECT_EQ((*colours)[1], (fw::Vec4{0, 0, 0, 1}));
  const auto* normals = m.attribute(fw::mesh_attributes::NORMAL)->as<fw::Vec3>();
  // The file holds no normals, so the loader has to supply the upward one.
  EXPECT_EQ((*normals)[2], (fw::Vec3{0, 1, 0}));
  EXPECT_EQ(m.indices()->to_u32(), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(m.indices()->format(), fw::IndexFormat::Uint32);
}

TEST(OverviewLoader, through_the_asset_server) {
  fw::App app;
  fw::AssetPlugin plugin;
  plugin.server_settings.inline_tasks = true;
  app.add_plugins(std::move(plugin));
  fw::init_asset<OverviewGeometry>(app);
  fw::register_asset_loader(app, OverviewLoader{});
  fw::embedded_asset(app, "t", "city-overview.kom", triangle().b);
  // Announces one vertex but ends after the header, so its size cannot match.
  fw::embedded_asset(app, "t", "broken.kom", Kom(1, 0).b);
  const auto& server = app.world().resource<fw::AssetServer>();
  const auto good = server.load<OverviewGeometry>("embedded://t/city-overview.kom");
  const auto bad = server.load<OverviewGeometry>("embedded://t/broken.kom");
  // One update has to finish both loads, the good one as a stored asset and the broken one as an
  // error in its load state.
  app.update();
  EXPECT_NE(app.world().resource<fw::Assets<OverviewGeometry>>().get(good.id()), nullptr);
  const fw::LoadState state = server.get_load_state(bad.id());
  ASSERT_TRUE(state.error);
  EXPECT_EQ(state.error->message, INVALID_OVERVIEW);
}

}  // namespace
}  // namespace kelvo::game::map_overview
