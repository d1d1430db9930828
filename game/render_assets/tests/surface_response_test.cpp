// The record readers: a table of hand-made records with the result and the
// cursor position each leaves, and a million random records against a
// plain reference of the acceptance rules.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kelvo/game/render_assets/surface_response.hpp"

namespace kelvo::game::render_assets {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Writes the lowest byte first whatever the host's byte order: 0x0A00 becomes 00 0A 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Goes through the bit pattern, so NaN, infinities and the sign of zero reach the bytes unchanged.
void put_f32(std::vector<std::uint8_t>& out, float v) { put_u32(out, std::bit_cast<std::uint32_t>(v)); }

// Lays out the 20 bytes the reader expects: four floats at offsets 0, 4, 8 and 12, then the code
// at 16. Nothing is validated here, so refused records can be built the same way.
std::vector<std::uint8_t> record(float r0, float r1, float r2, float r3, std::uint32_t code) {
  std::vector<std::uint8_t> out;
  for (float v : {r0, r1, r2, r3}) put_f32(out, v);
  put_u32(out, code);
  return out;
}

std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// An empty expected value means the record is refused. The cursor position is checked in that case
// too, because a refusal still consumes the bytes read up to it.
struct ResponseCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool extended;
  std::optional<SurfaceResponse> expected;
  std::size_t position_after;
};

// Holds the values shared by the accepted rows: 0.25 and 0.75 are the part floats the table test
// passes in, and 0.5, 0.125 and 2.0 are the record's first, second and fourth floats. A row that
// changes one of those needs its own expected value.
SurfaceResponse accepted(float r2, std::uint8_t klass, std::uint8_t variant, std::uint8_t flag_0, std::uint8_t flag_7) {
  return {.part_roughness = 0.25f,
          .part_metallic = 0.75f,
          .response_a = 0.5f,
          .response_b = 0.125f,
          .response_c = r2,
          .response_d = 2.0f,
          .class_ = klass,
          .variant = variant,
          .flag_0 = flag_0,
          .flag_7 = flag_7};
}

// The code packs flag_0 in bit 0, the variant in bits 1 to 6, flag_7 in bit 7 and the class from
// bit 8 up. So 0x1012 is class 16 with low byte 18, which is variant 9 and no flags, while 0x0013
// is class 0 with low byte 19, variant 9 and flag_0 set. A float that is not finite stops the
// reader right after itself; a finite one out of range is refused only once all 20 bytes are
// consumed.
TEST(SurfaceResponse, record_table_gives_result_and_cursor_position) {
  const std::vector<ResponseCase> cases = {
      {"flag_7 on class 0 needs extended", record(0.5f, 0.125f, 0.5f, 2.0f, 0x0080), false, std::nullopt, 20},
      {"flag_7 on class 0 extended", record(0.5f, 0.125f, 0.5f, 2.0f, 0x0080), true, accepted(0.5f, 0, 0, 0, 1), 20},
      {"flag_7 needs response_c below 1", record(0.5f, 0.125f, 1.0f, 2.0f, 0x0080), true, std::nullopt, 20},
      {"class 10 refuses full response_c", record(0.5f, 0.125f, 1.0f, 2.0f, 0x0A00), true, std::nullopt, 20},
      {"class 10 takes partial response_c", record(0.5f, 0.125f, 0.5f, 2.0f, 0x0A00), true,
       accepted(0.5f, 10, 0, 0, 0), 20},
      {"class 10 needs extended", record(0.5f, 0.125f, 0.5f, 2.0f, 0x0A00), false, std::nullopt, 20},
      {"class 11 takes full response_c", record(0.5f, 0.125f, 1.0f, 2.0f, 0x0B00), true, accepted(1.0f, 11, 0, 0, 0),
       20},
      {"class 11 needs extended", record(0.5f, 0.125f, 1.0f, 2.0f, 0x0B00), false, std::nullopt, 20},
      {"class 17 refused", record(0.5f, 0.125f, 0.5f, 2.0f, 0x1100), true, std::nullopt, 20},
      {"variant 63 refused", record(0.5f, 0.125f, 0.5f, 2.0f, 0x10FF), true, std::nullopt, 20},
      {"class 16 variant 9", record(0.5f, 0.125f, 0.5f, 2.0f, 0x1012), true, accepted(0.5f, 16, 9, 0, 0), 20},
      {"class 16 needs extended", record(0.5f, 0.125f, 0.5f, 2.0f, 0x1012), false, std::nullopt, 20},
      {"class 0 plain, full response_c", record(0.5f, 0.125f, 1.0f, 2.0f, 0x0013), false,
       accepted(1.0f, 0, 9, 1, 0), 20},
      {"code above 16 bits refused", record(0.5f, 0.125f, 0.5f, 2.0f, 0x10000), true, std::nullopt, 20},
      {"infinite r0 consumes 4 bytes", record(INF, 0.125f, 0.5f, 2.0f, 0), true, std::nullopt, 4},
      {"NaN r2 consumes 12 bytes", record(0.5f, 0.125f, NaN, 2.0f, 0), true, std::nullopt, 12},
      {"response_d below 1", record(0.5f, 0.125f, 0.5f, 0.99f, 0), true, std::nullopt, 20},
      {"response_d above 3", record(0.5f, 0.125f, 0.5f, 3.01f, 0), true, std::nullopt, 20},
      {"response_a negative", record(-0.01f, 0.125f, 0.5f, 2.0f, 0), true, std::nullopt, 20},
      {"response_b above 1", record(0.5f, 1.01f, 0.5f, 2.0f, 0), true, std::nullopt, 20},
      {"code missing", truncated(record(0.5f, 0.125f, 0.5f, 2.0f, 0), 19), true, std::nullopt, 16},
      {"three bytes", {0, 0, 0}, true, std::nullopt, 0},
  };
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.name);
    ByteCursor cursor(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(read_surface_response(cursor, 0.25f, 0.75f, c.extended), c.expected);
    EXPECT_EQ(cursor.position(), c.position_after);
    EXPECT_EQ(cursor.remaining(), c.bytes.size() - c.position_after);
  }
}

// These two floats are arguments rather than record bytes, yet a bad one refuses the whole record.
// The final read shows that both ends of the range, 0 and 1, are accepted.
TEST(SurfaceResponse, part_floats_outside_unit_range_refuse_the_record) {
  const auto bytes = record(0.5f, 0.125f, 0.5f, 2.0f, 0);
  for (auto [rough, metal] : {std::pair{1.5f, 0.5f}, {0.5f, -0.5f}, {NaN, 0.5f}, {0.5f, INF}}) {
    ByteCursor cursor(bytes.data(), bytes.size());
    EXPECT_EQ(read_surface_response(cursor, rough, metal, true), std::nullopt);
  }
  ByteCursor cursor(bytes.data(), bytes.size());
  EXPECT_TRUE(read_surface_response(cursor, 0.0f, 1.0f, false).has_value());
}

// Each float is consumed before it is judged, so an infinite y leaves the cursor at 8, not 4. A
// float cut short is not consumed: eleven bytes hold two whole floats and also stop at 8.
TEST(SurfaceResponse, finite_vec3_reads) {
  struct Case {
    const char* name;
    std::vector<float> values;
    std::size_t byte_count;
    std::optional<fw::Vec3> expected;
    std::size_t position_after;
  };
  const std::vector<Case> cases = {
      {"twelve bytes", {1.0f, -2.0f, 3.5f}, 12, fw::Vec3{1.0f, -2.0f, 3.5f}, 12},
      {"eight bytes read two floats", {1.0f, 2.0f}, 8, std::nullopt, 8},
      {"eleven bytes", {1.0f, 2.0f, 3.0f}, 11, std::nullopt, 8},
      {"infinite y", {1.0f, -INF, 3.0f}, 12, std::nullopt, 8},
      {"NaN x", {NaN, 2.0f, 3.0f}, 12, std::nullopt, 4},
      {"largest finite", {std::numeric_limits<float>::max(), -0.0f, 1e-45f}, 12,
       fw::Vec3{std::numeric_limits<float>::max(), -0.0f, 1e-45f}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes;
    for (float v : c.values) put_f32(bytes, v);
    // Cuts the last float short in the eleven-byte case; in the others the size already matches.
    bytes.resize(c.byte_count);
    ByteCursor cursor(bytes.data(), bytes.size());
    EXPECT_EQ(read_finite_vec3(cursor), c.expected);
    EXPECT_EQ(cursor.position(), c.position_after);
  }
}

// The eleven bytes split into a u8 at 0, a u32 at 1, an i16 at 5 (FE FF, which is -2) and a float
// at 7 (00 00 80 3F, which is 1.0).
TEST(ByteCursor, reads_unaligned_little_endian_values) {
  const std::uint8_t bytes[] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF, 0x00, 0x00, 0x80, 0x3F};
  ByteCursor cursor(bytes, sizeof bytes);
  EXPECT_EQ(cursor.read_u8(), 0xAA);
  EXPECT_EQ(cursor.read_u32(), 0x04030201u);  // from an odd address
  EXPECT_EQ(cursor.read_i16(), -2);
  EXPECT_EQ(cursor.read_f32(), 1.0f);
  EXPECT_EQ(cursor.remaining(), 0u);
  // A read past the end returns nothing and leaves the position where it was.
  EXPECT_EQ(cursor.read_u16(), std::nullopt);
  EXPECT_EQ(cursor.position(), sizeof bytes);

  ByteCursor peeked(bytes, sizeof bytes);
  // The offset counts from the cursor, which a peek does not move.
  EXPECT_EQ(peeked.peek_u32_unchecked(1), 0x04030201u);
  EXPECT_EQ(peeked.position(), 0u);
  // Skipping is all or nothing: 12 of 11 bytes fails without going to the end. The later skip of 5
  // lands on FE FF.
  EXPECT_FALSE(peeked.skip(12));
  EXPECT_EQ(peeked.position(), 0u);
  EXPECT_TRUE(peeked.skip(5));
  EXPECT_EQ(peeked.read_i16(), -2);

  ByteCursor blocks(bytes, sizeof bytes);
  EXPECT_EQ(blocks.take(12), std::nullopt);
  EXPECT_EQ(blocks.position(), 0u);
  EXPECT_EQ(blocks.take(11)->size(), 11u);
}

// The rules as the format states them, written without sharing anything
// with the reader.
struct Reference {
  std::optional<SurfaceResponse> result;
  std::size_t consumed;
};

// Needs 20 readable bytes at p, as there is no length check, and a little-endian host, as memcpy
// takes the bytes in host order. Every refusal after the float loop reports 20 bytes consumed, so
// the order of the later rules does not affect the result.
Reference reference_read(const std::uint8_t* p, float first, float second, bool extended) {
  float r[4];
  for (int i = 0; i < 4; ++i) {
    std::memcpy(&r[i], p + 4 * i, 4);
    // Counts the offending float as consumed: a NaN at index 2 gives 4 * 2 + 4 = 12.
    if (std::isnan(r[i]) || std::isinf(r[i])) return {std::nullopt, static_cast<std::size_t>(4 * i + 4)};
  }
  std::uint32_t code;
  std::memcpy(&code, p + 16, 4);
  const Reference none{std::nullopt, 20};
  const unsigned variant = (code / 2) % 64;
  const unsigned klass = (code / 256) % 256;
  const bool bit0 = code % 2 == 1;
  const bool bit7 = (code / 128) % 2 == 1;
  // 4351 is 0x10FF, the highest code of class 16, so class 17 (0x1100 = 4352) is refused here.
  // This also covers codes whose upper bits the modulo for klass drops.
  if (variant > 9 || code > 65535 || code > 4351) return none;
  if (klass == 0 && bit7 && !(extended && r[2] < 1)) return none;
  // Classes 1 to 16 need extended. With bit 7 set, the third float must be below 1; without it,
  // that holds for classes 1 to 10 only, so 0x0A00 with 1.0 is refused and 0x0B00 with 1.0 is
  // accepted.
  if (klass >= 1) {
    if (!extended) return none;
    if (bit7 && !(r[2] < 1)) return none;
    if (!bit7 && klass < 11 && r[2] >= 1) return none;
  }
  if (r[3] < 1 || r[3] > 3) return none;
  for (float v : {first, second, r[0], r[1], r[2]}) {
    // The float loop has not screened first and second, and NaN would slip through both range
    // comparisons, so it is tested by name. Infinities fail the range itself.
    if (std::isnan(v) || v < 0 || v > 1) return none;
  }
  SurfaceResponse s;
  s.part_roughness = first;
  s.part_metallic = second;
  s.response_a = r[0];
  s.response_b = r[1];
  s.response_c = r[2];
  s.response_d = r[3];
  s.class_ = static_cast<std::uint8_t>(klass);
  s.variant = static_cast<std::uint8_t>(variant);
  s.flag_0 = bit0;
  s.flag_7 = bit7;
  return {s, 20};
}

// Mixes values on and just beside the limits 0, 1 and 3, ordinary values from both ranges, and raw
// bit patterns, which can also be NaN or subnormal. The cast in the default case is needed because
// the generator's result type may be wider than 32 bits, and bit_cast requires equal sizes.
float random_float(std::mt19937& rng) {
  static constexpr float specials[] = {0.0f, -0.0f, 1.0f, 0.5f, 3.0f, 2.0f, 0.99999994f, 1.0000001f, -1.0f, 3.0000002f,
                                       INF,  -INF,  NaN};
  switch (rng() % 4) {
    case 0:
      return specials[rng() % std::size(specials)];
    case 1:
      return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    case 2:
      return std::uniform_real_distribution<float>(1.0f, 3.0f)(rng);
    default:
      return std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
  }
}

// Class 17 is one past the highest accepted class, so that edge is drawn too. The mask 0x81 keeps
// just the two flag bits, leaving bits 1 to 6 free for a variant of 0 to 9. Nearly all raw 32-bit
// codes exceed 0x10FF and are refused.
std::uint32_t random_code(std::mt19937& rng) {
  switch (rng() % 3) {
    case 0:  // plausible: class 0..17, any low byte
      return (rng() % 18) << 8 | (rng() & 0xFF);
    case 1:  // valid variant by construction
      return (rng() % 18) << 8 | (rng() & 0x81) | ((rng() % 10) << 1);
    default:
      return static_cast<std::uint32_t>(rng());
  }
}

TEST(SurfaceResponse, million_random_records_match_the_reference) {
  std::mt19937 rng(20241217);
  std::size_t accepted_count = 0;
  for (int i = 0; i < 1'000'000; ++i) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(20);
    for (int k = 0; k < 4; ++k) {
      // Starts from a value inside the accepted range, 1 to 3 for the fourth float and 0 to 1 for
      // the others. One time in eight it is replaced, so many records get past the float rules and
      // exercise the code rules.
      const float plausible = k == 3 ? std::uniform_real_distribution<float>(1.0f, 3.0f)(rng)
                                     : std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
      put_f32(bytes, rng() % 8 == 0 ? random_float(rng) : plausible);
    }
    put_u32(bytes, random_code(rng));
    const float first = rng() % 16 == 0 ? random_float(rng) : 0.5f;
    const float second = rng() % 16 == 0 ? random_float(rng) : 0.25f;
    const bool extended = rng() % 2 == 0;
    const Reference want = reference_read(bytes.data(), first, second, extended);
    ByteCursor cursor(bytes.data(), bytes.size());
    const auto got = read_surface_response(cursor, first, second, extended);
    ASSERT_EQ(got.has_value(), want.result.has_value()) << "record " << i;
    ASSERT_EQ(cursor.position(), want.consumed) << "record " << i;
    if (got) {
      ++accepted_count;
      // Six floats and four single-byte fields make 24 + 4 = 28. Padding would hold unspecified
      // bytes and could make equal results differ in memcmp. Comparing bytes also tells -0 from
      // +0, which == would not.
      static_assert(sizeof(SurfaceResponse) == 28, "compared bytewise: no padding");
      ASSERT_EQ(std::memcmp(&*got, &*want.result, sizeof(SurfaceResponse)), 0) << "record " << i;
    }
  }
  // Both outcomes must be well represented for the comparison to mean much.
  EXPECT_GT(accepted_count, 100'000u);
  EXPECT_LT(accepted_count, 900'000u);
}

}  // namespace
}  // namespace kelvo::game::render_assets
