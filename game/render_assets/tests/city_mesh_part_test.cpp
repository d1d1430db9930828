// The city-mesh part decoder over byte-built parts: sizes, versions and
// kinds, field decoding, the four tangent paths with hand values, no
// allocation before the size check, and a mutation loop against a small
// independent validator.

#include "kelvo/game/render_assets/city_mesh_part.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "kelvo/game/render_assets/surface_frame.hpp"

// Counts allocations made while `counting` is on (this test binary only).
namespace {
// Both atomics are constant-initialised, so operator new can read them even when it runs during
// the start-up of other static objects.
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
}  // namespace
// The default array and nothrow forms forward to this function, so container storage is counted as
// well. A request for zero bytes becomes one byte because malloc(0) may return null, and operator
// new must not.
void* operator new(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // the replaced operator new above allocates with malloc
// Memory from malloc has to go back through free. The sized form is replaced along with the plain
// one since either may be called for a delete.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace kelvo::game::render_assets {
namespace {

using fw::Vec2;
using fw::Vec3;
using fw::Vec4;

// ---------------------------------------------------------------- fixtures

struct Bytes {
  // Little-endian writer. Each call appends and returns the object, so a header can be written as
  // one chain in file order.
  std::vector<std::uint8_t> b;
  Bytes& u16(std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  // The bit pattern is kept, not the value: -32768 is stored as 0x8000.
  Bytes& i16(std::int16_t v) { return u16(std::bit_cast<std::uint16_t>(v)); }
  Bytes& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Writing the bits lets NaN, infinity and -0 reach the decoder unchanged, which several tests
  // depend on.
  Bytes& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
};

// The decoder is told the version only through three cumulative flags: version 3 sets none, 4 sets
// compact, 5 adds response and 6 adds classes. The cursor is made from a pointer and a length, so
// the byte vector must be kept alive while it is used.
struct Version {
  int number;  // 3 to 6
  CityMeshCursor cursor(const std::vector<std::uint8_t>& bytes) const {
    return CityMeshCursor{.bytes = ByteCursor(bytes.data(), bytes.size()),
                          .compact = number >= 4,
                          .response = number >= 5,
                          .classes = number >= 6};
  }
};

// The defaults form an acceptable vertex for every layout. The colour has to be above zero because
// version 4's kind 17 refuses a zero channel.
struct Vertex {
  Vec3 p{0, 0, 0};
  Vec3 n{0, 1, 0};
  Vec3 colour{0.5f, 0.5f, 0.5f};
  Vec2 uv{0, 0};
  Vec2 uv_b{0, 0};
  float alpha = 1.0f;
};

// Rounds to the nearest step, so 1 gives 32767 and -1 gives -32767. The value -32768 cannot come
// from an input in -1 to 1; tests that need it write the raw integer.
std::int16_t snorm(float v) { return static_cast<std::int16_t>(std::lround(v * 32767.0f)); }
std::uint16_t unorm(float v) { return static_cast<std::uint16_t>(std::lround(v * 65535.0f)); }

// The class sits in bits 8 and up of code, and 0x80 is the glass flag. With code 0 the default c =
// 1 is accepted, but classes 1 to 10 and glass need c below 1, so tests that use those set c
// themselves.
struct Response {
  float a = 0.0f, b = 0.5f, c = 1.0f, d = 1.5f;
  std::uint32_t code = 0;
};

// One part in the layout its version and kind (or response class) select.
std::vector<std::uint8_t> part(int version, std::uint32_t kind, const std::vector<Vertex>& vs,
                               const std::vector<std::uint32_t>& indices, std::optional<Response> response = {},
                               std::optional<std::uint32_t> vertex_count = {}) {
  Bytes out;
  // An explicit vertex_count changes the claim in the header without adding or removing records,
  // which is how a test makes the header lie.
  out.u32(vertex_count.value_or(static_cast<std::uint32_t>(vs.size()))).u32(static_cast<std::uint32_t>(indices.size()));
  out.f32(0.5f).f32(0.25f).u32(kind);
  std::uint32_t klass = 0;
  // Version 5 and later put four floats and the code, 20 bytes, between the common header and the
  // vertices. The class read back from the code decides below whether the records carry a UV.
  if (version >= 5) {
    const Response r = response.value_or(Response{});
    out.f32(r.a).f32(r.b).f32(r.c).f32(r.d).u32(r.code);
    klass = (r.code >> 8) & 0xFF;
  }
  const bool compact = version >= 4;
  for (const Vertex& v : vs) {
    out.f32(v.p.x).f32(v.p.y).f32(v.p.z);
    // Version 3 stores everything as floats: 12 bytes each for position, normal and colour make
    // 36, and kind 18 adds a UV for 44.
    if (!compact) {
      out.f32(v.n.x).f32(v.n.y).f32(v.n.z).f32(v.colour.x).f32(v.colour.y).f32(v.colour.z);
      if (kind == 18) out.f32(v.uv.x).f32(v.uv.y);
      continue;
    }
    out.i16(snorm(v.n.x)).i16(snorm(v.n.y)).i16(snorm(v.n.z));
    // Kind 17 keeps its colour and both UV sets as floats: 12 + 6 + 16 + 16 = 50 bytes.
    if (version == 4 && kind == 17) {
      out.f32(v.uv.x).f32(v.uv.y).f32(v.uv_b.x).f32(v.uv_b.y);
      out.f32(v.colour.x).f32(v.colour.y).f32(v.colour.z).f32(v.alpha);
      continue;
    }
    // The common compact record is 12 + 6 + 6 = 24 bytes. Kind 18 adds a float UV for 32, the
    // 16-bit UV below makes 28. That short UV can only hold values from 0 to 1.
    out.u16(unorm(v.colour.x)).u16(unorm(v.colour.y)).u16(unorm(v.colour.z));
    if (version == 4 && kind == 18) out.f32(v.uv.x).f32(v.uv.y);
    const bool uv16 = (version == 4 && (kind == 5 || kind == 20 || kind == 23)) || (version >= 5 && klass > 0);
    if (uv16) out.u16(unorm(v.uv.x)).u16(unorm(v.uv.y));
  }
  // With 65536 vertices the largest index is 65535, which still fits 16 bits. The claimed count
  // decides, not the number of records, because the header is all a decoder has to go by.
  const bool short_idx = compact && vertex_count.value_or(static_cast<std::uint32_t>(vs.size())) <= 65536;
  for (std::uint32_t i : indices) {
    if (short_idx) out.u16(static_cast<std::uint16_t>(i));
    else out.u32(i);
  }
  return out.b;
}

// U grows along +x and V along +z under the default normal +y. Tangents computed from these UVs
// are therefore +x with w = -1, a value that later tests rely on.
std::vector<Vertex> triangle() {
  return {Vertex{.p = {0, 0, 0}, .uv = {0, 0}}, Vertex{.p = {1, 0, 0}, .uv = {1, 0}},
          Vertex{.p = {0, 0, 1}, .uv = {0, 1}}};
}

std::optional<CityMeshPart> decode(int version, const std::vector<std::uint8_t>& bytes, std::size_t* left = nullptr) {
  CityMeshCursor c = Version{version}.cursor(bytes);
  auto out = build_city_mesh(c);
  // The rest is reported whether or not the part was accepted, so callers must check the result
  // first.
  if (left) *left = c.bytes.remaining();
  return out;
}

// Null means that the attribute is absent, which some tests assert. Otherwise the pointer leads
// into the decoded part and must not outlive it.
const std::vector<Vec2>* uvs(const CityMeshPart& p, const fw::MeshVertexAttribute& a) {
  const auto* v = p.mesh.attribute(a);
  return v ? v->as<Vec2>() : nullptr;
}
const std::vector<Vec4>* tangents(const CityMeshPart& p) {
  const auto* v = p.mesh.attribute(fw::mesh_attributes::TANGENT);
  return v ? v->as<Vec4>() : nullptr;
}

// Kind-23 tangents as the one-triangle rule gives them, corner by corner,
// for the decoded part's own normals and first UV set.
std::vector<Vec4> one_triangle_at_a_time_tangents(const CityMeshPart& decoded, const std::vector<Vec3>& positions,
                                                  const std::vector<std::uint32_t>& indices) {
  // The decoded normals are used, not the ones the test started from: storing them in 16 bits
  // changes them slightly, and the comparisons are exact.
  const auto& normals = *decoded.mesh.attribute(fw::mesh_attributes::NORMAL)->as<Vec3>();
  const auto& uv0 = *uvs(decoded, fw::mesh_attributes::UV_0);
  // The start value is what a vertex outside every triangle keeps.
  std::vector<Vec4> expected(normals.size(), Vec4{1.0f, 0.0f, 0.0f, -1.0f});
  // Triangles run in index order, and each one overwrites its corners, so a shared corner ends
  // with the tangent of the last triangle that uses it. A faster path has to keep that order.
  for (std::size_t t = 0; t < indices.size(); t += 3)
    triangle_tangent(uv0, positions, normals, expected, indices[t], indices[t + 1], indices[t + 2]);
  return expected;
}

// ---------------------------------------------------------------- decoding table

TEST(CityMeshPart, exact_size_of_the_smallest_file) {
  // "KSP4", a part count, then this part: 8 + 20 + 3 x 24 + 3 x 2 = 106 bytes.
  auto bytes = part(4, 7, triangle(), {0, 1, 2});
  ASSERT_EQ(8 + bytes.size(), 106u);
  // A value that no correct run leaves behind, so the 0 checked below must have been written by
  // decode.
  std::size_t left = 99;
  ASSERT_TRUE(decode(4, bytes, &left));
  EXPECT_EQ(left, 0u);
  auto longer = bytes;
  longer.push_back(0);
  // Bytes after the part are not the decoder's concern; it stops at the end of the indices and
  // leaves the rest in the cursor.
  ASSERT_TRUE(decode(4, longer, &left));
  EXPECT_EQ(left, 1u);  // the loader refuses the file for this byte
  auto shorter = bytes;
  shorter.pop_back();
  EXPECT_FALSE(decode(4, shorter));
}

TEST(CityMeshPart, counts_versions_and_kinds) {
  struct Case {
    const char* what;
    int version;
    std::vector<std::uint8_t> bytes;
    bool accepted;
  };
  // With c at 0.5 the condition on c is met, so the version 5 refusal of class 3 can only come
  // from the version.
  Response class3{.c = 0.5f, .code = 3u << 8};
  // 0x1100 is class 17, one past the highest class allowed, 16.
  Response class17{.c = 0.5f, .code = 0x1100};
  Response glass_v5{.c = 0.5f, .code = 0x80};
  const std::vector<Case> cases = {
      {"V = 0", 4, part(4, 7, {}, {}, {}, 0u), false},
      {"I = 4", 4, part(4, 7, triangle(), {0, 1, 2, 0}), false},
      {"I = 0 is allowed", 4, part(4, 7, triangle(), {}), true},
      {"index = V", 4, part(4, 7, triangle(), {0, 1, 3}), false},
      {"index = V - 1", 4, part(4, 7, triangle(), {0, 1, 2}), true},
      {"kind 26", 4, part(4, 26, triangle(), {0, 1, 2}), false},
      {"kind 25", 4, part(4, 25, triangle(), {0, 1, 2}), true},
      {"v3 kind 5", 3, part(3, 5, triangle(), {0, 1, 2}), false},
      {"v3 kind 17", 3, part(3, 17, triangle(), {0, 1, 2}), false},
      {"v3 kind 20", 3, part(3, 20, triangle(), {0, 1, 2}), false},
      {"v3 kind 23", 3, part(3, 23, triangle(), {0, 1, 2}), false},
      {"v3 kind 18 (44-byte records)", 3, part(3, 18, triangle(), {0, 1, 2}), true},
      {"v3 kind 7", 3, part(3, 7, triangle(), {0, 1, 2}), true},
      {"v4 kind 5 (28-byte records)", 4, part(4, 5, triangle(), {0, 1, 2}), true},
      {"v4 kind 17 (50-byte records)", 4, part(4, 17, triangle(), {0, 1, 2}), true},
      {"v5 kind 3", 5, part(5, 3, triangle(), {0, 1, 2}), false},
      {"v5 class 0", 5, part(5, 0, triangle(), {0, 1, 2}), true},
      {"v5 class 3", 5, part(5, 0, triangle(), {0, 1, 2}, class3), false},
      {"v6 class 3 with c < 1", 6, part(6, 0, triangle(), {0, 1, 2}, class3), true},
      {"v6 class 3 with c = 1", 6, part(6, 0, triangle(), {0, 1, 2}, Response{.c = 1.0f, .code = 3u << 8}), false},
      {"code 0x1100 in v6", 6, part(6, 0, triangle(), {0, 1, 2}, class17), false},
      {"flag 7 in v5", 5, part(5, 0, triangle(), {0, 1, 2}, glass_v5), false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.version, c.bytes).has_value(), c.accepted) << c.what;
}

TEST(CityMeshPart, index_width_follows_the_vertex_count) {
  // The two counts lie on either side of the switch. Index count - 1 is 65535 in the first run and
  // 65536 in the second, which 16 bits would turn into 0.
  for (std::uint32_t count : {65536u, 65537u}) {
    std::vector<Vertex> vs(count);
    for (std::uint32_t i = 0; i < count; ++i) vs[i].p = {float(i % 100), 0, float(i / 100)};
    auto decoded = decode(4, part(4, 7, vs, {0, count - 1, 1}));
    ASSERT_TRUE(decoded) << count;
    EXPECT_EQ(decoded->mesh.indices()->format(), count == 65536 ? fw::IndexFormat::Uint16 : fw::IndexFormat::Uint32);
    EXPECT_EQ((*decoded->mesh.indices())[1], count - 1);
  }
  // Version 3 uses wide indices whatever its size, even for three vertices.
  auto v3 = decode(3, part(3, 7, triangle(), {0, 1, 2}));
  ASSERT_TRUE(v3);
  EXPECT_EQ(v3->mesh.indices()->format(), fw::IndexFormat::Uint32);
}

TEST(CityMeshPart, field_decoding) {
  // Normals: -32768 decodes to -1, 32767 to 1.
  Bytes b;
  b.u32(3).u32(3).f32(0.5f).f32(0.25f).u32(0);
  for (int i = 0; i < 3; ++i) {
    b.f32(float(i)).f32(0).f32(float(i == 2));
    // -32768 / 32767 is slightly below -1 and has to be clamped; the other two values reach 1 and
    // 0 exactly.
    b.i16(-32768).i16(32767).i16(0);
    // A zero green channel is fine in this 16-bit colour. The ban on zero colours belongs to kind
    // 17, checked below.
    b.u16(65535).u16(0).u16(32768);
  }
  b.u16(0).u16(1).u16(2);
  auto decoded = decode(4, b.b);
  ASSERT_TRUE(decoded);
  const auto& normals = *decoded->mesh.attribute(fw::mesh_attributes::NORMAL)->as<Vec3>();
  EXPECT_EQ(normals[0], (Vec3{-1.0f, 1.0f, 0.0f}));
  const auto& colours = *decoded->mesh.attribute(fw::mesh_attributes::COLOR)->as<Vec4>();
  EXPECT_EQ(colours[1], (Vec4{1.0f, 0.0f, 32768.0f / 65535.0f, 1.0f}));
  EXPECT_EQ(decoded->roughness, 0.5f);
  EXPECT_EQ(decoded->metallic, 0.25f);
  EXPECT_EQ(decoded->mesh.asset_usage, fw::RenderAssetUsages::RENDER_WORLD);
  EXPECT_TRUE(decoded->mesh.enable_raytracing);
  EXPECT_FALSE(decoded->mesh.contains_attribute(fw::mesh_attributes::UV_0.id));  // kind 0: nothing projected

  // Kind 17 colours: red 0 refused, alpha 0 accepted; UV B is the second set.
  auto vs = triangle();
  for (auto& v : vs) v.uv_b = {0.25f, 0.75f};
  vs[1].alpha = 0.0f;
  auto ok = decode(4, part(4, 17, vs, {0, 1, 2}));
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok->mesh.attribute(fw::mesh_attributes::COLOR)->as<Vec4>())[1].w, 0.0f);
  EXPECT_EQ((*uvs(*ok, fw::mesh_attributes::UV_1))[2], (Vec2{0.25f, 0.75f}));
  EXPECT_EQ((*uvs(*ok, fw::mesh_attributes::UV_0))[2], (Vec2{0.0f, 1.0f}));
  vs[2].colour.x = 0.0f;
  EXPECT_FALSE(decode(4, part(4, 17, vs, {0, 1, 2})));
  // Red is restored first so that the slightly negative alpha is the only reason left to refuse.
  vs[2].colour.x = 0.5f;
  vs[0].alpha = -0.0001f;
  EXPECT_FALSE(decode(4, part(4, 17, vs, {0, 1, 2})));

  // Non-finite positions are refused in every version.
  auto bad = triangle();
  bad[1].p.y = NAN;
  EXPECT_FALSE(decode(4, part(4, 7, bad, {0, 1, 2})));
  EXPECT_FALSE(decode(3, part(3, 7, bad, {0, 1, 2})));
}

TEST(CityMeshPart, bounds_are_the_one_pass_box_of_every_layout) {
  // Positions drawn from few values with both zeros, so ties and extremes
  // of +0 and -0 are common; every layout, lengths on both sides of the
  // decoder's four-point steps.
  struct Layout {
    int version;
    std::uint32_t kind;
    std::optional<Response> response;
  };
  // One entry for each record layout: float with and without UV, the compact forms, kind 17, and
  // the response versions without and with a class.
  const Layout layouts[] = {{3, 0, {}},  {3, 18, {}}, {4, 0, {}},  {4, 5, {}},
                            {4, 17, {}}, {4, 18, {}}, {5, 0, Response{}}, {6, 0, Response{.c = 0.5f, .code = 3u << 8}}};
  const float values[] = {0.0f, -0.0f, 1.5f, -2.25f, 7.0f};
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(values) - 1);
  for (const Layout& l : layouts) {
    // Lengths 1 to 11 give zero, one and two full steps of four, each with every possible
    // remainder.
    for (std::size_t n = 1; n <= 11; ++n) {
      for (int round = 0; round < 12; ++round) {
        std::vector<Vertex> vs(n);
        for (Vertex& v : vs) v.p = {values[pick(rng)], values[pick(rng)], values[pick(rng)]};
        // Three times index 0 is a valid triangle even when n is 1.
        const auto decoded = decode(l.version, part(l.version, l.kind, vs, {0, 0, 0}, l.response));
        ASSERT_TRUE(decoded) << l.version << " " << l.kind << " " << n;
        const auto& positions = *decoded->mesh.attribute(fw::mesh_attributes::POSITION)->as<Vec3>();
        ASSERT_EQ(positions.size(), n);
        // The reference box starts inverted and changes only on a strict comparison, so among
        // equal values the first one stays. If x runs -0 then +0, the minimum remains -0, and
        // memcmp notices if the decoder keeps the other zero.
        Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
        for (std::size_t i = 0; i < n; ++i) {
          const Vec3 v = vs[i].p;
          EXPECT_EQ(std::memcmp(&positions[i], &v, sizeof v), 0) << l.version << " " << l.kind << " " << n;
          lo = {v.x < lo.x ? v.x : lo.x, v.y < lo.y ? v.y : lo.y, v.z < lo.z ? v.z : lo.z};
          hi = {v.x > hi.x ? v.x : hi.x, v.y > hi.y ? v.y : hi.y, v.z > hi.z ? v.z : hi.z};
        }
        EXPECT_EQ(std::memcmp(&decoded->bounds.min, &lo, sizeof lo), 0) << l.version << " " << l.kind << " " << n;
        EXPECT_EQ(std::memcmp(&decoded->bounds.max, &hi, sizeof hi), 0) << l.version << " " << l.kind << " " << n;
      }
    }
    // A non-finite coordinate anywhere, the last point included, refuses
    // the part.
    for (std::size_t at = 0; at < 6; ++at) {
      // Six points make one step of four and two left over, so the bad value visits both the
      // grouped and the leftover path.
      std::vector<Vertex> vs(6);
      vs[at].p.z = at % 2 == 0 ? INFINITY : NAN;
      EXPECT_FALSE(decode(l.version, part(l.version, l.kind, vs, {0, 1, 2}, l.response)))
          << l.version << " " << l.kind << " " << at;
    }
  }
}

TEST(CityMeshPart, responses_and_their_attributes) {
  // Class 0 carries no UV in its records, hence neither a UV set nor tangents, yet the response
  // itself must be there.
  auto zero = decode(5, part(5, 0, triangle(), {0, 1, 2}));
  ASSERT_TRUE(zero && zero->response);
  EXPECT_FALSE(uvs(*zero, fw::mesh_attributes::UV_0));
  EXPECT_FALSE(tangents(*zero));
  EXPECT_EQ(zero->response->part_roughness, 0.5f);

  auto classed = decode(6, part(6, 0, triangle(), {0, 1, 2}, Response{.c = 0.5f, .code = 3u << 8}));
  ASSERT_TRUE(classed && classed->response);
  EXPECT_EQ(classed->response->class_, 3);
  ASSERT_TRUE(uvs(*classed, fw::mesh_attributes::UV_0));
  ASSERT_TRUE(tangents(*classed));
  EXPECT_FALSE(decode(4, part(4, 7, triangle(), {0, 1, 2})).value().response);
}

TEST(CityMeshPart, planar_second_set) {
  std::vector<Vertex> far(3);
  for (auto& v : far) v.p = {1000, 0, 1000};
  auto decoded = decode(4, part(4, 2, far, {0, 1, 2}));
  ASSERT_TRUE(decoded);
  // The expected value follows 0.5 + x / 400, and the same for z: 1000 gives 3, and the cases
  // below use -200 for 0 and 200 for 1.
  EXPECT_EQ((*uvs(*decoded, fw::mesh_attributes::UV_1))[0], (Vec2{3.0f, 3.0f}));
  EXPECT_FALSE(decoded->planar_uv_covers);

  struct Case {
    std::vector<Vec3> positions;
    bool covers;
  };
  // Covering asks whether the box of the UVs overlaps the unit square, not whether a vertex lies
  // in it. From -300 to 300 the UVs run from -0.25 to 1.25 and cover it with both corners outside;
  // from -300 to -250 they end at -0.125 and do not. Touching an edge does not count.
  const Case cases[] = {
      {{{0, 0, 0}}, true},
      {{{-200, 0, 0}}, false},  // u = 0: largest u not above 0
      {{{200, 0, 0}}, false},   // u = 1: smallest u not below 1
      {{{-300, 0, -300}, {300, 0, 300}}, true},
      {{{-300, 0, 0}, {-250, 0, 0}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(planar_uv1(c.positions).covers, c.covers);
  // Kinds without the planar set never report covering.
  EXPECT_FALSE(decode(4, part(4, 7, triangle(), {0, 1, 2}))->planar_uv_covers);
}

// ---------------------------------------------------------------- tangents

void expect_vec4(const Vec4& got, const Vec4& want) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << "component " << i;
}

TEST(CityMeshTangents, projected_comes_from_the_surface_frame) {
  auto vs = triangle();
  // One tilted normal keeps the three frames from all resting on the same direction.
  vs[1].n = {0.6f, 0.8f, 0.0f};
  auto decoded = decode(4, part(4, 7, vs, {0, 1, 2}));
  ASSERT_TRUE(decoded);
  const auto& normals = *decoded->mesh.attribute(fw::mesh_attributes::NORMAL)->as<Vec3>();
  for (std::size_t i = 0; i < 3; ++i) {
    // The frame is computed from the decoded normal. 0.6 is stored as 19660 / 32767, a little less
    // than 0.6, and the exact comparison would fail with the original value.
    const auto frame = procedural_surface_frame(7, vs[i].p, normals[i]);
    ASSERT_TRUE(frame);
    EXPECT_EQ((*tangents(*decoded))[i], frame->tangent);
    EXPECT_EQ((*uvs(*decoded, fw::mesh_attributes::UV_0))[i], frame->uv);
  }
}

// Raw compact records (version 4, kind 23: normal, colour and UV in 16 bits)
// with the given 16-bit fields.
struct RawCompact {
  // Holds the stored integers themselves, so a test can choose any bit pattern without the
  // rounding of snorm and unorm.
  std::int16_t n[3];
  std::uint16_t c[3];
  std::uint16_t uv[2];
};
std::vector<std::uint8_t> raw_compact_part(std::uint32_t kind, const std::vector<RawCompact>& records,
                                           const std::vector<Vec3>& positions,
                                           const std::vector<std::uint32_t>& indices) {
  Bytes out;
  out.u32(static_cast<std::uint32_t>(records.size())).u32(static_cast<std::uint32_t>(indices.size()));
  out.f32(0.5f).f32(0.25f).u32(kind);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RawCompact& r = records[i];
    out.f32(positions[i].x).f32(positions[i].y).f32(positions[i].z);
    out.i16(r.n[0]).i16(r.n[1]).i16(r.n[2]).u16(r.c[0]).u16(r.c[1]).u16(r.c[2]);
    // Only kind 23 gets its UV written here; the other kinds passed in have theirs projected from
    // the position.
    if (kind == 23) out.u16(r.uv[0]).u16(r.uv[1]);
  }
  // Indices are always 16 bits wide, so a caller may pass at most 65536 records.
  for (std::uint32_t i : indices) out.u16(static_cast<std::uint16_t>(i));
  return out.b;
}

TEST(CityMeshPart, every_sixteen_bit_value_decodes_to_its_quotient) {
  // In turn each lane of the normal, the colour and the UV walks all 65536
  // values (the lanes are converted side by side, so a fault can sit in
  // one lane alone); the other fields repeat in runs and alternate, so
  // records that repeat the previous bytes and records that do not are
  // both met.
  for (int lane = 0; lane < 3; ++lane) {
    std::vector<RawCompact> records;
    std::vector<Vec3> positions;
    for (std::uint32_t i = 0; i < 65536; ++i) {
      // Each run of three records shares one value, except that every fifth run alternates:
      // records 0 to 2 get 40000, 40001, 40000, and records 3 to 5 all get 7. Large products wrap
      // to 16 bits, which is harmless since any value will do.
      const auto run = static_cast<std::uint16_t>((i / 3) % 5 == 0 ? 40000 + i % 2 : 7 * (i / 3));
      RawCompact r{{static_cast<std::int16_t>(run), static_cast<std::int16_t>(-static_cast<int>(run % 32768)),
                    static_cast<std::int16_t>(run)},
                   {run, static_cast<std::uint16_t>(65535 - i / 4), run},
                   {run, run}};
      // The walking lane is written last, over the filler. Together the 65536 records take it
      // through -32768 to 32767. The UV has two lanes, so u is walked again in the third round.
      r.n[lane] = static_cast<std::int16_t>(static_cast<int>(i) - 32768);
      r.c[lane] = static_cast<std::uint16_t>(i);
      r.uv[lane % 2] = static_cast<std::uint16_t>(65535 - i);
      records.push_back(r);
      positions.push_back({static_cast<float>(i % 256), 0.0f, static_cast<float>(i / 256)});
    }
    // Exactly 65536 vertices keep the indices 16 bits wide, as the builder writes them. Records 0,
    // 1 and 256 are neighbours on the 256-wide grid and form a proper triangle.
    const auto decoded = decode(4, raw_compact_part(23, records, positions, {0, 1, 256}));
    ASSERT_TRUE(decoded) << lane;
    const auto& normals = *decoded->mesh.attribute(fw::mesh_attributes::NORMAL)->as<Vec3>();
    const auto& colours = *decoded->mesh.attribute(fw::mesh_attributes::COLOR)->as<Vec4>();
    const auto& uv0 = *uvs(*decoded, fw::mesh_attributes::UV_0);
    ASSERT_EQ(normals.size(), records.size());
    // The reference is a plain division, with a clamp that matters only for -32768.
    const auto snorm_of = [](std::int16_t v) { return std::max(static_cast<float>(v) / 32767.0f, -1.0f); };
    const auto unorm_of = [](std::uint16_t v) { return static_cast<float>(v) / 65535.0f; };
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const RawCompact& r = records[i];
      const Vec3 n{snorm_of(r.n[0]), snorm_of(r.n[1]), snorm_of(r.n[2])};
      const Vec4 c{unorm_of(r.c[0]), unorm_of(r.c[1]), unorm_of(r.c[2]), 1.0f};
      const Vec2 uv{unorm_of(r.uv[0]), unorm_of(r.uv[1])};
      // Bit for bit: == would let -0 pass for +0.
      const bool same = std::memcmp(&normals[i], &n, sizeof n) == 0 &&
                        std::memcmp(&colours[i], &c, sizeof c) == 0 && std::memcmp(&uv0[i], &uv, sizeof uv) == 0;
      // All mismatches are counted, but only the first five are printed, so a broken lane does not
      // flood the log with thousands of lines.
      if (!same && ++wrong <= 5) ADD_FAILURE() << "lane " << lane << " record " << i;
    }
    EXPECT_EQ(wrong, 0u) << lane;
  }
}

TEST(CityMeshTangents, repeated_normals_give_each_point_its_own_frame) {
  // Runs, alternations and a return to an earlier normal: every projected
  // point and every per-triangle tangent is what the single-point rules
  // give.
  const std::int16_t up[3] = {0, 32767, 0}, slope[3] = {9000, 30000, -4000}, wall[3] = {-32767, 0, 3};
  // The order contains repeats, changes at each step and normals that come back later. A decoder
  // that reuses the work of the previous normal must still use each point's own position.
  const std::int16_t* order[] = {up, up, slope, up, slope, slope, wall, up, wall, wall, slope, up};
  std::vector<RawCompact> records;
  std::vector<Vec3> positions;
  for (std::size_t i = 0; i < std::size(order); ++i) {
    const auto k = static_cast<std::uint16_t>(i);
    records.push_back({{order[i][0], order[i][1], order[i][2]},
                       {1000, 2000, 3000},
                       {static_cast<std::uint16_t>(5000 * (k % 4)), static_cast<std::uint16_t>(3000 * k)}});
    positions.push_back({0.7f * static_cast<float>(i), 0.3f * static_cast<float>(i % 3), -1.1f * static_cast<float>(i % 5)});
  }
  // Corners 5, 10 and 0 are shared between triangles, and the last triangle revisits 1, 2 and 3
  // from the first two. The result is right only if later triangles win.
  const std::vector<std::uint32_t> indices = {0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10, 10, 11, 0, 1, 3, 2};
  for (const std::uint32_t kind : {7u, 10u, 21u, 22u}) {
    const auto decoded = decode(4, raw_compact_part(kind, records, positions, indices));
    ASSERT_TRUE(decoded) << kind;
    const auto& normals = *decoded->mesh.attribute(fw::mesh_attributes::NORMAL)->as<Vec3>();
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto frame = procedural_surface_frame(kind, positions[i], normals[i]);
      ASSERT_TRUE(frame) << kind;
      EXPECT_EQ((*tangents(*decoded))[i], frame->tangent) << kind << " " << i;
      EXPECT_EQ((*uvs(*decoded, fw::mesh_attributes::UV_0))[i], frame->uv) << kind << " " << i;
    }
  }
  const auto decoded = decode(4, raw_compact_part(23, records, positions, indices));
  ASSERT_TRUE(decoded);
  const std::vector<Vec4> expected = one_triangle_at_a_time_tangents(*decoded, positions, indices);
  EXPECT_EQ(*tangents(*decoded), expected);
}

TEST(CityMeshTangents, four_triangles_at_a_time_match_one_at_a_time_to_the_bit) {
  // Kind-23 triangles, each with its own corners, mixed within the groups
  // of four the decoder works on: a mirrored UV (negative determinant), a
  // determinant of -0 and one of +0, a triangle with no area and one whose
  // raw tangent runs along the normal (both take the perpendicular), and a
  // ninth triangle left over for the one-at-a-time path.
  struct Corner {
    // The UV is given as stored integers, so the determinants, including their zero signs, follow
    // from exact inputs.
    Vec3 p;
    std::uint16_t u, v;
  };
  using Triangle = std::array<Corner, 3>;
  const std::int16_t up[3] = {0, 32767, 0}, tilted[3] = {12000, 20000, -25000};
  const std::vector<std::pair<const std::int16_t*, Triangle>> triangles = {
      {up, {{{{0, 0, 0}, 0, 0}, {{1, 0, 0}, 1000, 0}, {{0, 0, 1}, 0, 1000}}}},
      {up, {{{{0, 0, 0}, 0, 0}, {{1, 0, 0}, 0, 1000}, {{0, 0, 1}, 1000, 0}}}},
      {tilted, {{{{0, 0, 0}, 500, 500}, {{1, 0.5f, 0}, 500, 900}, {{0, 0.2f, 1}, 500, 100}}}},  // -0
      {up, {{{{2, 1, 2}, 10, 20}, {{2, 1, 2}, 30, 50}, {{2, 1, 2}, 70, 20}}}},                   // no area
      {tilted, {{{{0, 0, 0}, 40, 40}, {{1, 2, 3}, 40, 40}, {{3, 1, 2}, 40, 40}}}},              // +0
      {up, {{{{0, 0, 0}, 0, 0}, {{0, 1, 0}, 0, 1000}, {{0, 2, 0}, 1000, 3000}}}},               // along n
      {tilted, {{{{-1, 0.3f, 4}, 900, 60}, {{2, -1, 0.5f}, 20, 700}, {{0.25f, 3, -2}, 60000, 5}}}},
      {up, {{{{5, 0, 5}, 65535, 65535}, {{6, 0, 5}, 0, 65535}, {{5, 0, 6}, 65535, 0}}}},
      {tilted, {{{{1, 1, 1}, 100, 200}, {{2, 1, 1}, 300, 200}, {{1, 2, 1}, 100, 900}}}},
  };
  std::vector<RawCompact> records;
  std::vector<Vec3> positions;
  std::vector<std::uint32_t> indices;
  for (const auto& [normal, corners] : triangles)
    for (const Corner& c : corners) {
      // Every corner gets a vertex of its own. No triangle overwrites another's result, so a
      // failing corner number divided by three names the triangle.
      indices.push_back(static_cast<std::uint32_t>(records.size()));
      records.push_back({{normal[0], normal[1], normal[2]}, {1000, 2000, 3000}, {c.u, c.v}});
      positions.push_back(c.p);
    }
  const auto decoded = decode(4, raw_compact_part(23, records, positions, indices));
  ASSERT_TRUE(decoded);
  const std::vector<Vec4> expected = one_triangle_at_a_time_tangents(*decoded, positions, indices);
  const auto& got = *tangents(*decoded);
  ASSERT_EQ(got.size(), expected.size());
  // Bit for bit: == would let -0 pass for +0.
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(std::memcmp(&got[i], &expected[i], sizeof(Vec4)), 0) << "corner " << i;
}

TEST(CityMeshTangents, per_triangle_hand_values) {
  const std::vector<Vec3> p = {{0, 0, 0}, {2, 0, 0}, {0, 0, 2}};
  // The nines are no valid result, so a component that was left unwritten would show.
  std::vector<Vec4> t(3, Vec4{9, 9, 9, 9});
  // U along +x, V along +z, normal up: T = +x; (N x T) = (0,1,0)x(1,0,0) = -z
  // against B = +z, so w = -1.
  std::vector<Vec2> uv = {{0, 0}, {1, 0}, {0, 1}};
  // The first normal has length 2 and the same tangent is expected of it, so a normal need not
  // arrive at unit length.
  std::vector<Vec3> n = {{0, 2, 0}, {0, 1, 0}, {0, 1, 0}};
  triangle_tangent(uv, p, n, t, 0, 1, 2);
  for (const auto& x : t) expect_vec4(x, {1, 0, 0, -1});
  // Mirrored U (u grows toward -x): d = -1, r = -1, T = -x; B = +z and
  // (N x T) = +z, so w = +1.
  uv = {{1, 0}, {0, 0}, {1, 1}};
  triangle_tangent(uv, p, n, t, 0, 1, 2);
  for (const auto& x : t) expect_vec4(x, {-1, 0, 0, 1});
  // A zero normal counts as +z; the raw tangent +x is kept.
  uv = {{0, 0}, {1, 0}, {0, 1}};
  n[0] = {0, 0, 0};
  triangle_tangent(uv, p, n, t, 0, 1, 2);
  // With N = +z, N x T is +y, at right angles to B = +z. The sign has nothing to decide it, and a
  // product of zero gives w = +1.
  expect_vec4(t[0], {1, 0, 0, 1});
  // Degenerate UVs: T is zero and falls back to the perpendicular of N = +y,
  // (0, 0, -1) by the formula (s = 1, k = -1/1).
  n[0] = {0, 1, 0};
  uv = {{0, 0}, {0, 0}, {0, 0}};
  triangle_tangent(uv, p, n, t, 0, 1, 2);
  const Vec3 perp = perpendicular_of({0, 1, 0});
  EXPECT_EQ(perp, (Vec3{0, 0, -1}));
  // Zero UV differences leave B zero as well, so w is +1 here for the same reason.
  expect_vec4(t[0], {0, 0, -1, 1});
}

TEST(CityMeshTangents, kind_twenty_keeps_the_start_tangent_outside_triangles) {
  auto vs = triangle();
  // This vertex is in no triangle, so nothing may replace its start tangent.
  vs.push_back(Vertex{.p = {5, 0, 5}});
  auto decoded = decode(4, part(4, 20, vs, {0, 1, 2}));
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*tangents(*decoded))[3], (Vec4{1, 0, 0, -1}));
  // The computed tangent of this triangle happens to equal the start value, so it is vertex 3 that
  // shows the start value itself.
  expect_vec4((*tangents(*decoded))[0], {1, 0, 0, -1});
  // The first set is copied to the second.
  EXPECT_EQ(*uvs(*decoded, fw::mesh_attributes::UV_1), *uvs(*decoded, fw::mesh_attributes::UV_0));
}

TEST(CityMeshTangents, accumulated_hand_values) {
  const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {7, 7, 7}};
  // Vertex 2 has no normal and vertex 3 is in no triangle. The zero normal counts as +y here,
  // unlike in the per-triangle rule above, where it counts as +z.
  const std::vector<Vec3> n = {{0, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}};
  std::vector<Vec2> uv = {{0, 0}, {1, 0}, {0, 1}, {0, 0}};
  const std::vector<std::uint32_t> idx = {0, 1, 2};
  auto t = accumulated_uv_tangents(uv, p, n, idx);
  ASSERT_EQ(t.size(), 4u);
  // d = 1 > 0: r = 1, T = +x, accumulated w = -1.
  expect_vec4(t[0], {1, 0, 0, -1});
  expect_vec4(t[2], {1, 0, 0, -1});  // zero normal counts as +y
  // Untouched vertex with normal +z: the perpendicular of +z, w = +1.
  const Vec3 perp = perpendicular_of({0, 0, 1});
  expect_vec4(t[3], {perp.x, perp.y, perp.z, 1});
  // |d| = 1e-7 contributes nothing.
  uv = {{0, 0}, {1e-7f, 0}, {0, 1}};
  t = accumulated_uv_tangents(uv, p, n, idx);
  const Vec3 perp_y = perpendicular_of({0, 1, 0});
  expect_vec4(t[0], {perp_y.x, perp_y.y, perp_y.z, 1});
}

// ---------------------------------------------------------------- allocation and mutation

TEST(CityMeshPart, nothing_is_allocated_before_the_size_check) {
  // Claims a billion vertices; the bytes hold three.
  auto bytes = part(4, 7, triangle(), {0, 1, 2}, {}, 1000000000u);
  CityMeshCursor c = Version{4}.cursor(bytes);
  allocations = 0;
  // Counting covers just the call under test. The bytes and the cursor are made before it, and it
  // is switched off before the checks, since the test framework may allocate.
  counting = true;
  auto out = build_city_mesh(c);
  counting = false;
  EXPECT_FALSE(out);
  EXPECT_EQ(allocations.load(), 0u);
}

// An independent reading of the acceptance rules: walks the bytes with its
// own offsets and answers accept or refuse, building nothing.
struct Validator {
  const std::vector<std::uint8_t>& b;
  int version;
  std::size_t at = 0;
  bool ok = true;

  // Failure sticks. Once a read would pass the end, this and all later reads give 0 and the
  // position stays put, so callers may read several fields and look at ok afterwards. Only the
  // first eight bytes enter the value; longer reads serve to skip.
  std::uint64_t take(std::size_t n) {
    if (!ok || at + n > b.size()) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n && i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
    at += n;
    return v;
  }
  float f() { return std::bit_cast<float>(static_cast<std::uint32_t>(take(4))); }
  float finite() {
    const float v = f();
    if (!std::isfinite(v)) ok = false;
    return v;
  }

  bool run() {
    // Declarators in one statement are evaluated from left to right, so these lines read the
    // header in file order.
    const auto vc = take(4), ic = take(4);
    const float rough = finite(), metal = finite();
    const auto kind = take(4);
    // An index count of 0 passes, as 0 is a multiple of 3; a vertex count of 0 does not.
    if (!ok || kind > 25 || vc == 0 || ic % 3 != 0) return false;
    std::uint64_t klass = 0;
    if (version >= 5) {
      if (kind != 0) return false;
      const float a = finite(), bb = finite(), c = finite(), d = finite();
      const auto code = take(4);
      if (!ok) return false;
      // The class is everything above the low byte. The limit of 0x10FF two lines on keeps it at
      // 16 or less.
      klass = (code >> 8);
      const bool glass = code & 0x80;
      auto unit = [](float x) { return x >= 0 && x <= 1; };
      if (((code >> 1) & 63) > 9 || code > 0x10FF) return false;
      if ((klass > 0 || glass) && version < 6) return false;
      // Classes 11 to 16 may have c = 1 unless the glass flag is set; the last fixture below,
      // class 12, depends on this.
      if ((glass || (klass >= 1 && klass <= 10)) && !(c < 1)) return false;
      if (!(unit(rough) && unit(metal) && unit(a) && unit(bb) && unit(c) && d >= 1 && d <= 3)) return false;
    }
    if (version == 3 && (kind == 5 || kind == 17 || kind == 20 || kind == 23)) return false;
    // Stopping at the first failure matters: a mutated count may claim billions of vertices, and
    // the walk then ends where the bytes do.
    for (std::uint64_t v = 0; v < vc && ok; ++v) {
      finite(), finite(), finite();
      if (version == 3) {
        for (int i = 0; i < 6; ++i) finite();
        if (kind == 18) finite(), finite();
      } else if (kind == 17) {
        // The three 16-bit normals are skipped because every bit pattern is valid. The four UV
        // floats must be finite, and the colour must be above zero while alpha may be zero.
        take(6);
        for (int i = 0; i < 4; ++i) finite();
        const float r = finite(), g = finite(), bl = finite(), al = finite();
        if (!(r > 0 && g > 0 && bl > 0 && al >= 0)) ok = false;
      } else {
        // Normal and colour, six 16-bit values, again with no invalid pattern.
        take(12);
        if (kind == 18) finite(), finite();
        if (kind == 5 || kind == 20 || kind == 23 || klass > 0) take(4);
      }
    }
    const std::size_t width = version >= 4 && vc <= 65536 ? 2 : 4;
    for (std::uint64_t i = 0; i < ic && ok; ++i)
      if (take(width) >= vc) ok = false;
    // Bytes left over after the last index are no reason to refuse, which matches the decoder.
    return ok;
  }
};

TEST(CityMeshPart, mutations_agree_with_an_independent_validator) {
  std::vector<std::pair<int, std::vector<std::uint8_t>>> fixtures;
  auto vs = triangle();
  vs.push_back(Vertex{.p = {1, 1, 1}, .n = {0.6f, 0.0f, 0.8f}, .uv = {0.5f, 0.5f}, .uv_b = {1, 1}});
  const std::vector<std::uint32_t> idx = {0, 1, 2, 1, 3, 2};
  for (std::uint32_t kind : {0u, 2u, 5u, 7u, 17u, 18u, 20u, 22u}) fixtures.push_back({4, part(4, kind, vs, idx)});
  for (std::uint32_t kind : {0u, 4u, 18u}) fixtures.push_back({3, part(3, kind, vs, idx)});
  fixtures.push_back({5, part(5, 0, vs, idx)});
  // Class 3, the glass flag and the value 1 in bits 1 to 6 together, with c below 1 as the first
  // two require.
  fixtures.push_back({6, part(6, 0, vs, idx, Response{.c = 0.5f, .code = (3u << 8) | 0x80 | 2})});
  fixtures.push_back({6, part(6, 0, vs, idx, Response{.c = 1.0f, .code = 12u << 8})});

  // The fixed seed makes every run produce the same mutations, so a reported version and round can
  // be reproduced.
  std::mt19937 rng(1234);
  int accepted = 0, refused = 0;
  for (const auto& [version, valid] : fixtures) {
    // Both sides must accept the unmodified part first. Otherwise they could agree on refusing
    // every mutation without testing much.
    ASSERT_TRUE((Validator{valid, version}.run()));
    ASSERT_TRUE(decode(version, valid));
    for (int round = 0; round < 3000; ++round) {
      auto bytes = valid;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits; ++e) {
        switch (rng() % 4) {
          case 0: bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng()); break;
          case 1: bytes[rng() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
          // The new length may be anything from 0 to the present size, so this edit can leave the
          // vector empty.
          case 2: bytes.resize(rng() % (bytes.size() + 1)); break;
          default: bytes.push_back(static_cast<std::uint8_t>(rng())); break;
        }
        // A further edit would compute rng() % 0 on an empty vector, so the edits end here and the
        // empty input is judged as it is.
        if (bytes.empty()) break;
      }
      const bool want = (Validator{bytes, version}).run();
      const bool got = decode(version, bytes).has_value();
      ASSERT_EQ(got, want) << "version " << version << " round " << round;
      (got ? accepted : refused)++;
    }
  }
  // Fourteen fixtures with 3000 rounds each give 42000 verdicts. Both outcomes must occur in some
  // number, or agreement would say little about one side of the rules.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace kelvo::game::render_assets
