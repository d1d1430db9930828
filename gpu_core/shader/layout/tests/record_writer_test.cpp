/*
 * Writes typed values through a `RecordWriter` into plain byte blocks and reads the raw bytes back
 * at fixed offsets. The first test covers placement and padding for a record of mixed types; the
 * second covers refusals, namely a value whose type differs from the slot's and a write or
 * sub-range that passes the end of the block. Slots come from `field`, so the record has to be
 * described first.
 */
#include "kelvo/gpu_core/layout/record_writer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "fw/testing/fatal.hpp"

namespace kelvo::gpu_core::layout {
namespace {

// Copies the bytes out, since the offset need not suit T's alignment. The caller keeps offset plus
// size within the vector.
template <class T>
T read(const std::vector<std::byte>& bytes, std::size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// Every value lands at its member's offset; every byte between stays zero,
// including the fourth lane of each mat3 column written over garbage.
TEST(RecordWriter, values_land_at_their_slots_and_padding_is_zero) {
  LayoutSet set;
  const Type* f = set.f32();
  const Type* rec = set.record("Rec", {{"color", set.vec(4, f)},
                                       {"uv", set.mat(3, 3, f)},
                                       {"dir", set.vec(3, f)},
                                       {"flags", set.u32()},
                                       {"bias", set.i32()},
                                       {"rot", set.vec(2, f)},
                                       {"dims", set.vec(4, set.u32())},
                                       {"m", set.mat(4, 4, f)}});
  // color is at 0, uv at 16, dir at 64, flags at 76, bias at 80, rot at 88, dims at 96 and m at
  // 112, with 64 bytes for the last. The literal offsets below depend on this.
  ASSERT_EQ(size_of(rec), 176u);
  // Filled with a non-zero pattern so that a padding byte left uncleared would show.
  std::vector<std::byte> bytes(size_of(rec), std::byte{0xAB});
  RecordWriter w = RecordWriter::zeroed(bytes);
  w.put(field(rec, "color"), fw::Vec4{1, 2, 3, 4});
  w.put(field(rec, "uv"), fw::Mat3::from_cols({5, 6, 7}, {8, 9, 10}, {11, 12, 13}));
  w.put(field(rec, "dir"), fw::Vec3{14, 15, 16});
  w.put(field(rec, "flags"), std::uint32_t{0x80000001u});
  w.put(field(rec, "bias"), std::int32_t{-7});
  w.put(field(rec, "rot"), fw::Vec2{17, 18});
  w.put(field(rec, "dims"), fw::UVec4{1, 2, 3, 4});
  w.put(field(rec, "m"), fw::Mat4::IDENTITY);
  // Offsets 28, 44 and 60 are the unused fourth lanes of uv's columns. The ones at 112, 132, 152
  // and 172 are the identity's diagonal, 20 bytes apart.
  const std::vector<std::pair<std::size_t, float>> floats = {
      {0, 1},   {4, 2},   {8, 3},   {12, 4},  {16, 5},  {20, 6},   {24, 7},   {28, 0},   {32, 8},
      {36, 9},  {40, 10}, {44, 0},  {48, 11}, {52, 12}, {56, 13},  {60, 0},   {64, 14},  {68, 15},
      {72, 16}, {88, 17}, {92, 18}, {112, 1}, {116, 0}, {132, 1},  {152, 1},  {172, 1}};
  for (const auto& [offset, v] : floats) EXPECT_EQ(read<float>(bytes, offset), v) << offset;
  // 0x80000001 needs 32 significant bits, so a detour through float would lose the lowest.
  EXPECT_EQ(read<std::uint32_t>(bytes, 76), 0x80000001u);
  EXPECT_EQ(read<std::int32_t>(bytes, 80), -7);
  EXPECT_EQ(read<std::uint32_t>(bytes, 84), 0u);  // padding before the vec2
  // dims starts at 96, so its third component is at 104.
  EXPECT_EQ(read<std::uint32_t>(bytes, 104), 3u);
}

TEST(RecordWriter, wrong_types_and_out_of_range_writes_stop) {
  LayoutSet set;
  const Type* rec = set.record("Rec", {{"a", set.vec(3, set.f32())}, {"b", set.u32()}, {"c", set.vec(4, set.u32())}});
  std::array<std::byte, 32> bytes{};
  RecordWriter w(bytes);
  EXPECT_FATAL(w.put(field(rec, "b"), 1.0f), "GPU record write of the wrong type");
  EXPECT_FATAL(w.put(field(rec, "a"), fw::Vec4{}), "GPU record write of the wrong type");
  // Both are 16 bytes wide; the component type is what differs.
  EXPECT_FATAL(w.put(field(rec, "c"), fw::Vec4{}), "GPU record write of the wrong type");
  EXPECT_FATAL(w.put(field(rec, "a"), std::uint32_t{1}), "GPU record write of the wrong type");
  // A writer over a too-short block refuses the member past its end.
  RecordWriter shortw(std::span<std::byte>(bytes).first(16));
  // c occupies 16 to 32, wholly past the 16 bytes this writer covers.
  EXPECT_FATAL(shortw.put(field(rec, "c"), fw::UVec4{}), "GPU record write out of bounds");
  // 29 + 4 is 33, one byte over the block; 16 + 17 below is as well.
  EXPECT_FATAL(w.put_f32(29, 1.0f), "GPU record write out of bounds");
  EXPECT_FATAL(w.sub(16, 17), "GPU record write out of bounds");
  RecordWriter tail = w.sub(16, 16);
  // Offsets count from the start of the sub-range: 16 + 12 is byte 28 of the block. Finding the 9
  // there assumes a little-endian host.
  tail.put_u32(12, 9);
  EXPECT_EQ(std::to_integer<int>(bytes[28]), 9);
}

}  // namespace
}  // namespace kelvo::gpu_core::layout
