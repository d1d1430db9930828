#pragma once
// The built-in plant table and leaf atlas, and the decoding of the table into
// per-cell instance lists.
//
// Table: 16-byte little-endian records, no header (x f32, z f32, y i16 in
// hundredths, height u16 in hundredths, width u16 in tenths, species u8, a
// reserved byte). Cells are 48 units square; a plant's cell is
// (floor(x / 48), floor(z / 48)) converted with saturation, NaN as 0.

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

namespace kelvo::game::vegetation {

using CellKey = std::pair<std::int32_t, std::int32_t>;  // (x, z), ordered by x then z

inline constexpr float CELL_SIZE = 48.0f;
inline constexpr std::size_t PLANT_RECORD_SIZE = 16;

struct VegetationInstance {
  std::uint64_t species = 0;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  float height = 0.0f;
  float width = 0.0f;
  std::uint32_t hash = 0;  // the plant's seed for variant, yaw, aspect and tint
  friend bool operator==(const VegetationInstance&, const VegetationInstance&) = default;
};

using InstanceMap = std::map<CellKey, std::vector<VegetationInstance>>;

// The embedded generated data.
std::span<const std::uint8_t> plant_table_bytes() noexcept;
std::span<const std::uint8_t> leaf_atlas_bytes() noexcept;

// floor(v / 48) as a saturated 32-bit integer (NaN gives 0).
std::int32_t cell_coordinate(float v);
CellKey cell_of(float x, float z);

// (bits of x) * 0x9E3779B9 XOR rotl(bits of z, 17), wrapping.
std::uint32_t plant_hash(float x, float z);

// Every whole record, in table order, into its cell's list. A record with a
// species beyond 7, a non-finite coordinate, or a zero height or width stops
// the program with the assertion text.
InstanceMap decode_plant_table(std::span<const std::uint8_t> bytes);

}  // namespace kelvo::game::vegetation
