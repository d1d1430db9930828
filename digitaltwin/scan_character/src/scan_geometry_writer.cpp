/*
 * Writes scan geometry in the layout that decode_scan_geometry reads, and prepares the quantised
 * vertex records for it. Field order, widths and the low-byte-first order have to change on both
 * sides together.
 */
#include "kelvo/digitaltwin/scan_character/scan_geometry_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvo::digitaltwin::scan_character {

namespace {

void put_u16(std::vector<std::byte>& out, std::uint16_t v) {
  out.push_back(static_cast<std::byte>(v & 0xff));
  out.push_back(static_cast<std::byte>(v >> 8));
}
void put_u32(std::vector<std::byte>& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::byte>((v >> (8 * k)) & 0xff));
}
void put_f32(std::vector<std::byte>& out, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  put_u32(out, bits);
}
// Rounds to the nearest step after clamping, so 0.5 becomes 32768 and values outside [0, 1] stick
// to the ends instead of wrapping.
std::uint16_t quantise(float t) {
  return static_cast<std::uint16_t>(std::lround(std::clamp(t, 0.0f, 1.0f) * 65535.0f));
}
// The scale is symmetric, so -128 is never produced.
std::int8_t snorm8(float v) { return static_cast<std::int8_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 127.0f)); }

}  // namespace

std::vector<std::byte> encode_scan_geometry(const ScanGeometryFile& file) {
  // A non-zero index_width overrides the choice. The decoder derives the width from the vertex
  // count alone, so an override that disagrees gives a file it rejects by length.
  const std::size_t width = file.index_width != 0 ? file.index_width : (file.vertices.size() <= 65'536 ? 2 : 4);
  std::vector<std::byte> out;
  out.reserve(40 + 12 * file.vertices.size() + width * file.indices.size());
  for (char c : {'D', 'R', 'S', 'C', 'A', 'N', '0', '1'}) out.push_back(static_cast<std::byte>(c));
  put_u32(out, static_cast<std::uint32_t>(file.vertices.size()));
  put_u32(out, static_cast<std::uint32_t>(file.indices.size()));
  for (int k = 0; k < 3; ++k) put_f32(out, file.origin[k]);
  for (int k = 0; k < 3; ++k) put_f32(out, file.extent[k]);
  for (const ScanVertexRecord& v : file.vertices) {
    put_u16(out, v.x);
    put_u16(out, v.y);
    put_u16(out, v.z);
    out.push_back(static_cast<std::byte>(v.normal_a));
    out.push_back(static_cast<std::byte>(v.normal_b));
    put_u16(out, v.u);
    put_u16(out, v.v);
  }
  for (std::uint32_t i : file.indices) {
    if (width == 2) {
      put_u16(out, static_cast<std::uint16_t>(i));
    } else {
      put_u32(out, i);
    }
  }
  return out;
}

void encode_octahedral_normal(fw::Vec3 n, std::int8_t& a, std::int8_t& b) {
  const float l1 = std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z);
  // A zero vector has no direction; the pair (0, 0) decodes to +z.
  if (!(l1 > 0.0f)) {
    a = 0;
    b = 0;
    return;
  }
  float x = n.x / l1;
  float y = n.y / l1;
  if (n.z < 0.0f) {
    // Both results are computed before x and y are overwritten, because each needs the other's old
    // value. For (0, 0, -1) this gives (1, 1), stored as (127, 127), which decodes back to (0, 0,
    // -1).
    const float fx = (1.0f - std::fabs(y)) * (x >= 0.0f ? 1.0f : -1.0f);
    const float fy = (1.0f - std::fabs(x)) * (y >= 0.0f ? 1.0f : -1.0f);
    x = fx;
    y = fy;
  }
  a = snorm8(x);
  b = snorm8(y);
}

ScanVertexRecord quantise_scan_vertex(fw::Vec3 origin, fw::Vec3 extent, fw::Vec3 position, fw::Vec3 normal,
                                      fw::Vec2 uv) {
  ScanVertexRecord r;
  // Divides per axis, so no extent may be zero. Positions outside the box are clamped onto its
  // faces by quantise.
  const fw::Vec3 t = (position - origin) / extent;
  r.x = quantise(t.x);
  r.y = quantise(t.y);
  r.z = quantise(t.z);
  encode_octahedral_normal(normal, r.normal_a, r.normal_b);
  r.u = quantise(uv.x);
  r.v = quantise(uv.y);
  return r;
}

}  // namespace kelvo::digitaltwin::scan_character
