/*
 * Turns the linked-in plant table into a map from grid cell to plant instances, and exposes the
 * raw bytes of that table and of the leaf atlas. Decoding walks fixed-size records, checks each
 * one, then derives its hash and its cell from the same x and z. Chunks find their plants under
 * that cell key.
 */
#include "kelvo/game/vegetation/plant_table.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "fw/core/fatal.hpp"
#include "fw/math/float.hpp"
#include "kelvo/game/vegetation/plant_mesh.hpp"

extern "C" {
extern const std::uint8_t kelvo_plant_table_begin[];
extern const std::uint8_t kelvo_plant_table_end[];
extern const std::uint8_t kelvo_leaf_atlas_begin[];
extern const std::uint8_t kelvo_leaf_atlas_end[];
}

namespace kelvo::game::vegetation {

std::span<const std::uint8_t> plant_table_bytes() noexcept {
  return {kelvo_plant_table_begin, static_cast<std::size_t>(kelvo_plant_table_end - kelvo_plant_table_begin)};
}

std::span<const std::uint8_t> leaf_atlas_bytes() noexcept {
  return {kelvo_leaf_atlas_begin, static_cast<std::size_t>(kelvo_leaf_atlas_end - kelvo_leaf_atlas_begin)};
}

// Uses floor, not truncation, so with 48-unit cells x = -1 lands in cell -1 rather than sharing
// cell 0. The cast saturates, so huge positions stay at the int32 limits.
std::int32_t cell_coordinate(float v) { return fw::saturating_cast<std::int32_t>(std::floor(v / CELL_SIZE)); }

CellKey cell_of(float x, float z) { return {cell_coordinate(x), cell_coordinate(z)}; }

// Works on the exact float bits, so a plant keeps its hash from run to run. The product is taken
// before the xor.
std::uint32_t plant_hash(float x, float z) {
  return std::bit_cast<std::uint32_t>(x) * 0x9E3779B9u ^ std::rotl(std::bit_cast<std::uint32_t>(z), 17);
}

namespace {

// Copies the bytes because a field may sit at an address not aligned for T.
template <typename T>
T read(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);  // little-endian host
  return v;
}

}  // namespace

InstanceMap decode_plant_table(std::span<const std::uint8_t> bytes) {
  InstanceMap out;
  // A tail shorter than one record is ignored.
  for (std::size_t at = 0; at + PLANT_RECORD_SIZE <= bytes.size(); at += PLANT_RECORD_SIZE) {
    const std::uint8_t* r = bytes.data() + at;
    VegetationInstance p;
    p.x = read<float>(r);
    p.z = read<float>(r + 4);
    // Height fields are stored in hundredths and width in tenths: a raw height of 250 is 2.5, a
    // raw width of 30 is 3.0.
    p.y = static_cast<float>(read<std::int16_t>(r + 8)) * 0.01f;
    p.height = static_cast<float>(read<std::uint16_t>(r + 10)) * 0.01f;
    p.width = static_cast<float>(read<std::uint16_t>(r + 12)) * 0.1f;
    p.species = r[14];
    // One bad record stops the program. Later code indexes meshes by species, so the range check
    // must come before the plant is stored.
    if (!(p.species < SPECIES_COUNT && std::isfinite(p.x) && std::isfinite(p.z) && p.height > 0.0f && p.width > 0.0f))
      fw::fatal("assertion failed: species < SPECIES.len() && x.is_finite() && z.is_finite() && height > 0.0 &&\n"
                "    width > 0.0");
    p.hash = plant_hash(p.x, p.z);
    out[cell_of(p.x, p.z)].push_back(p);
  }
  return out;
}

}  // namespace kelvo::game::vegetation
