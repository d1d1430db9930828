/*
 * Pins the binary scan format by encoding small files, damaging one property and checking whether
 * decode_scan_geometry still accepts the bytes. triangle_file supplies the valid starting file,
 * and set_f32 patches header floats after encoding, so limit values reach the decoder exactly as
 * given. Further tests compare the decoded mesh with its quantised input and check the bounded
 * reading in read_scan_bytes, which limits the size but leaves judging the content to the decoder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fw/asset/reader.hpp"
#include "kelvo/digitaltwin/scan_character/scan_geometry.hpp"
#include "kelvo/digitaltwin/scan_character/scan_geometry_writer.hpp"

namespace sc = kelvo::digitaltwin::scan_character;

namespace {

// vertex_count must not be zero when indices are asked for, as they are taken modulo it: (3, 4)
// gives 0, 1, 2, 0. The x of a vertex is its own number cut to 16 bits, so vertex 65536 has x 0
// again.
sc::ScanGeometryFile triangle_file(std::uint32_t vertex_count, std::uint32_t index_count) {
  sc::ScanGeometryFile f;
  f.origin = {-0.5f, 0.0f, -0.25f};
  f.extent = {1.0f, 2.0f, 0.5f};
  f.vertices.resize(vertex_count);
  for (std::uint32_t i = 0; i < vertex_count; ++i) f.vertices[i].x = static_cast<std::uint16_t>(i);
  for (std::uint32_t i = 0; i < index_count; ++i) f.indices.push_back(i % vertex_count);
  return f;
}

// Writes in host byte order without a bounds check, so at + 4 must not pass the end. The callers
// patch origin floats from byte 16 and extent floats from byte 28.
void set_f32(std::vector<std::byte>& bytes, std::size_t at, float v) {
  std::memcpy(bytes.data() + at, &v, 4);
}

TEST(ScanGeometryDecoder, size_and_header_rules_table) {
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    bool valid;
  };
  std::vector<Case> cases;
  cases.push_back({"exactly 40 bytes", encode_scan_geometry(triangle_file(3, 3)), false});
  // The three extent floats end at byte 40, so this cut leaves a whole header with no vertices or
  // indices after it.
  cases.back().bytes.resize(40);
  cases.push_back({"one triangle", encode_scan_geometry(triangle_file(3, 3)), true});
  cases.push_back({"two triangles over three vertices", encode_scan_geometry(triangle_file(3, 6)), true});
  // The indices 0, 1, 2, 0 are all in range; only the count, not a multiple of three, makes this
  // file invalid.
  cases.push_back({"index count 4", encode_scan_geometry(triangle_file(3, 4)), false});
  // The indices 0, 1, 0 are in range too, so it is the vertex count below three that is refused.
  cases.push_back({"two vertices", encode_scan_geometry(triangle_file(2, 3)), false});
  auto bad_magic = encode_scan_geometry(triangle_file(3, 3));
  bad_magic[7] = std::byte{'2'};
  cases.push_back({"wrong magic", bad_magic, false});
  auto trailing = encode_scan_geometry(triangle_file(3, 3));
  trailing.push_back(std::byte{0});
  cases.push_back({"a byte after the indices", trailing, false});
  for (float origin : {5.0f, -5.0f}) {
    auto b = encode_scan_geometry(triangle_file(3, 3));
    set_f32(b, 16, origin);
    cases.push_back({"origin at +-5 passes", b, true});
  }
  // 5.0000005f rounds to the next float above 5, so the limit is inclusive with no slack. NaN
  // needs its own case because every ordered comparison with it is false.
  for (float origin : {5.0000005f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    auto b = encode_scan_geometry(triangle_file(3, 3));
    set_f32(b, 24, origin);
    cases.push_back({"origin beyond 5 or not finite", b, false});
  }
  for (float extent : {0.0f, -1.0f, 5.0000005f, std::numeric_limits<float>::quiet_NaN()}) {
    auto b = encode_scan_geometry(triangle_file(3, 3));
    set_f32(b, 32, extent);
    cases.push_back({"extent 0, negative, above 5 or NaN", b, false});
  }
  auto five = encode_scan_geometry(triangle_file(3, 3));
  set_f32(five, 28, 5.0f);
  cases.push_back({"extent 5 passes", five, true});
  auto bad_index = triangle_file(3, 3);
  // Three vertices allow indices 0 to 2, so 3 is the first value out of range.
  bad_index.indices.back() = 3;
  cases.push_back({"last index equal to the vertex count", encode_scan_geometry(bad_index), false});
  for (const Case& c : cases) {
    EXPECT_EQ(sc::decode_scan_geometry(c.bytes).has_value(), c.valid) << c.name;
  }
}

TEST(ScanGeometryDecoder, index_width_switches_above_65536_vertices) {
  // With 65536 vertices the largest index is 65535 and still fits in 16 bits; one vertex more
  // needs 65536, which would wrap to 0. Reading back the third index below shows that the highest
  // index survives at either width.
  for (std::uint32_t vertices : {65'536u, 65'537u}) {
    sc::ScanGeometryFile f = triangle_file(vertices, 6);
    f.indices = {0, 1, vertices - 1, vertices - 1, 2, 0};
    const auto decoded = sc::decode_scan_geometry(encode_scan_geometry(f));
    ASSERT_TRUE(decoded) << vertices;
    const fw::Indices* idx = decoded->mesh.indices();
    ASSERT_NE(idx, nullptr);
    EXPECT_EQ(idx->format(), vertices == 65'536 ? fw::IndexFormat::Uint16 : fw::IndexFormat::Uint32);
    EXPECT_EQ((*idx)[2], vertices - 1);
    EXPECT_EQ(decoded->triangles, 2u);
    // The same file written with the other width breaks the exact length.
    f.index_width = vertices == 65'536 ? 4 : 2;
    EXPECT_FALSE(sc::decode_scan_geometry(encode_scan_geometry(f))) << vertices;
  }
}

TEST(ScanGeometryDecoder, normals_positions_and_uvs_decode_as_quantised) {
  struct NormalCase {
    std::int8_t a, b;
    fw::Vec3 expected;
  };
  // A component of 127 stands for 1 and -127 for -1. For (-127, -127), z is 1 - 1 - 1 = -1, so the
  // lower half is folded over and x and y become 0, giving straight down the z axis.
  const NormalCase normals[] = {
      {0, 0, {0, 0, 1}}, {127, 0, {1, 0, 0}}, {0, -127, {0, -1, 0}}, {-127, -127, {0, 0, -1}}};
  for (const NormalCase& c : normals) {
    const fw::Vec3 n = sc::decode_octahedral_normal(c.a, c.b);
    EXPECT_EQ(n, c.expected) << int(c.a) << "," << int(c.b);
  }
  sc::ScanGeometryFile f = triangle_file(3, 3);
  // Full-scale values must land exactly on the far corner, origin + extent = (0.5, 2, 0.25), while
  // vertex 0 stays on the origin. The comparisons are exact, so a divisor other than 65535 would
  // show.
  f.vertices[2] = {.x = 65535, .y = 65535, .z = 65535, .normal_a = 127, .normal_b = 0, .u = 65535, .v = 0};
  const auto decoded = sc::decode_scan_geometry(encode_scan_geometry(f));
  ASSERT_TRUE(decoded);
  const auto& pos = *decoded->mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  EXPECT_EQ(pos[2], f.origin + f.extent);
  EXPECT_EQ(pos[0], f.origin);
  const auto& uv = *decoded->mesh.attribute(fw::mesh_attributes::UV_0)->as<fw::Vec2>();
  EXPECT_EQ(uv[2], fw::Vec2(1.0f, 0.0f));
  EXPECT_EQ(decoded->mesh.asset_usage, fw::RenderAssetUsages::RENDER_WORLD);
  EXPECT_FALSE(decoded->mesh.attribute(fw::mesh_attributes::TANGENT));
}

// A reader that counts what it hands out and never ends on its own.
class EndlessReader final : public fw::Reader {
public:
  // Never returns 0, so the caller sees no end of input and must stop by itself. The buffer is
  // left unwritten; only the requested sizes are counted.
  fw::Expected<std::size_t, fw::AssetReaderError> read(std::span<std::byte> buf) override {
    handed += buf.size();
    return buf.size();
  }
  std::size_t handed = 0;
};

TEST(ScanGeometryLoader, stops_reading_one_byte_past_four_mebibytes) {
  EndlessReader endless;
  const auto result = sc::read_scan_bytes(endless, sc::SCAN_MAX_FILE_BYTES);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, sc::ScanGeometryLoaderError::Kind::Invalid);
  EXPECT_EQ(result.error().message, "invalid or oversized Drovan scan mesh");
  // One byte past the limit is enough to tell an oversized source from one that ends exactly on
  // it. The exact total also shows that the last request is shortened to fit.
  EXPECT_EQ(endless.handed, sc::SCAN_MAX_FILE_BYTES + 1);

  std::vector<std::byte> exact(sc::SCAN_MAX_FILE_BYTES);
  fw::VecReader at_limit(exact);
  const auto ok = sc::read_scan_bytes(at_limit, sc::SCAN_MAX_FILE_BYTES);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), sc::SCAN_MAX_FILE_BYTES);
  // 4 MiB of zeros is read whole but is no scan file.
  EXPECT_FALSE(sc::decode_scan_geometry(*ok));
  std::vector<std::byte> over(sc::SCAN_MAX_FILE_BYTES + 1);
  EXPECT_FALSE(sc::decode_scan_geometry(over));
}

}  // namespace
