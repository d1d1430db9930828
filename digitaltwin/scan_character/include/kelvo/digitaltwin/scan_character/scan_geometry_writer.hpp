#pragma once
// Writes "drscan" files: the asset generator's and the tests' side of the
// format read by decode_scan_geometry. The writer trusts its input (counts,
// ranges); it is for data this program makes, never for outside data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"

namespace kelvo::digitaltwin::scan_character {

struct ScanVertexRecord {
  std::uint16_t x = 0, y = 0, z = 0;
  std::int8_t normal_a = 0, normal_b = 0;
  std::uint16_t u = 0, v = 0;
};

struct ScanGeometryFile {
  fw::Vec3 origin{};
  fw::Vec3 extent{1.0f, 1.0f, 1.0f};
  std::vector<ScanVertexRecord> vertices;
  std::vector<std::uint32_t> indices;
  // Index width override for tests of the exact-length rule: 0 picks the
  // format's width (2 up to 65,536 vertices, else 4).
  std::size_t index_width = 0;
};

std::vector<std::byte> encode_scan_geometry(const ScanGeometryFile& file);

// A record for a point inside origin + [0, extent], a unit normal and a
// texture coordinate in [0, 1]: each quantised to the nearest step.
ScanVertexRecord quantise_scan_vertex(fw::Vec3 origin, fw::Vec3 extent, fw::Vec3 position, fw::Vec3 normal,
                                      fw::Vec2 uv);

// The two signed bytes of the octahedral encoding of a unit vector.
void encode_octahedral_normal(fw::Vec3 n, std::int8_t& a, std::int8_t& b);

}  // namespace kelvo::digitaltwin::scan_character
