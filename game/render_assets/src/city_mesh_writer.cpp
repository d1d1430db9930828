/*
 * Serialises city mesh parts into a little-endian byte buffer whose layout depends on the version,
 * and wraps such a payload with collision records. For each part write_ksp emits header fields,
 * one interleaved record per position, then the indices. ksp_vertex_bytes restates the size of
 * those records, so a change to either must be matched in the other.
 */
#include "kelvo/game/render_assets/city_mesh_writer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kelvo::game::render_assets {

namespace {

struct Out {
  std::vector<std::uint8_t>& b;
  void u16(std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
  void vec3(fw::Vec3 v) {
    f32(v.x);
    f32(v.y);
    f32(v.z);
  }
  // Clamped, then rounded to nearest: 1 becomes 32767, -1 becomes -32767, and 0.5 (16383.5)
  // becomes 16384.
  void snorm3(fw::Vec3 v) {
    for (float c : {v.x, v.y, v.z})
      u16(std::bit_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(c, -1.0f, 1.0f) * 32767.0f))));
  }
  void unorm(float c) { u16(static_cast<std::uint16_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 65535.0f))); }
};

template <class T>
T at(const std::vector<T>& v, std::size_t i, T fallback) {
  return i < v.size() ? v[i] : fallback;
}

// Asked by both ksp_vertex_bytes and the vertex loop, which keeps the four UV bytes in step. From
// version 5 the response's class decides and the kind is ignored.
bool stored_unorm_uv(int version, const KspPart& p) {
  if (version >= 5) return p.response && p.response->class_ != 0;
  return version == 4 && (p.kind == 5 || p.kind == 20 || p.kind == 23);
}

}  // namespace

// Packs the bits read_surface_response splits: flag_0 1, variant 3, flag_7 1 and class 2 give 1 +
// 6 + 128 + 512 = 647. The variant is not masked, so it must stay below 64 to keep off bit 7.
std::uint32_t response_code(const SurfaceResponse& r) {
  return static_cast<std::uint32_t>(r.flag_0 & 1u) | (static_cast<std::uint32_t>(r.variant) << 1) |
         (static_cast<std::uint32_t>(r.flag_7 & 1u) << 7) | (static_cast<std::uint32_t>(r.class_) << 8);
}

// Position 12, packed normal 6 and packed colour 6 make 24; version 4 kind 17 is 12 + 6 + eight
// floats = 50.
std::size_t ksp_vertex_bytes(int version, const KspPart& p) {
  if (version == 3) return p.kind == 18 ? 44 : 36;
  if (version == 4 && p.kind == 17) return 50;
  if (version == 4 && p.kind == 18) return 32;
  return stored_unorm_uv(version, p) ? 28 : 24;
}

std::vector<std::uint8_t> write_ksp(int version, std::span<const KspPart> parts) {
  std::vector<std::uint8_t> bytes;
  Out o{bytes};
  for (char c : {'K', 'S', 'P', static_cast<char>('0' + version)}) bytes.push_back(static_cast<std::uint8_t>(c));
  o.u32(static_cast<std::uint32_t>(parts.size()));
  const fw::Vec3 up{0, 1, 0}, grey{0.5f, 0.5f, 0.5f};
  for (const KspPart& p : parts) {
    const std::size_t n = p.positions.size();
    // An explicit vertex_count replaces the stored count and also drives the index width below;
    // the records written still follow the positions.
    o.u32(p.vertex_count.value_or(static_cast<std::uint32_t>(n)));
    o.u32(static_cast<std::uint32_t>(p.indices.size()));
    o.f32(p.roughness);
    o.f32(p.metallic);
    o.u32(p.kind);
    if (version >= 5) {
      const SurfaceResponse r = p.response.value_or(SurfaceResponse{});
      o.f32(r.response_a);
      o.f32(r.response_b);
      o.f32(r.response_c);
      o.f32(r.response_d);
      o.u32(response_code(r));
    }
    for (std::size_t i = 0; i < n; ++i) {
      const fw::Vec3 normal = at(p.normals, i, up);
      const fw::Vec3 colour = at(p.colours, i, grey);
      const fw::Vec2 uv = at(p.uvs, i, fw::Vec2{0, 0});
      o.vec3(p.positions[i]);
      if (version == 3) {
        o.vec3(normal);
        o.vec3(colour);
        if (p.kind == 18) {
          o.f32(uv.x);
          o.f32(uv.y);
        }
        continue;
      }
      o.snorm3(normal);
      if (version == 4 && p.kind == 17) {
        const fw::Vec2 uv_b = at(p.uvs_b, i, fw::Vec2{0, 0});
        for (float v : {uv.x, uv.y, uv_b.x, uv_b.y, colour.x, colour.y, colour.z, at(p.alphas, i, 1.0f)}) o.f32(v);
        continue;
      }
      o.unorm(colour.x);
      o.unorm(colour.y);
      o.unorm(colour.z);
      if (version == 4 && p.kind == 18) {
        o.f32(uv.x);
        o.f32(uv.y);
      } else if (stored_unorm_uv(version, p)) {
        o.unorm(uv.x);
        o.unorm(uv.y);
      }
    }
    // 65536 vertices still fit 16-bit indices, as the highest is 65535; one more needs 32 bits.
    // Version 3 is always wide.
    const bool wide = version == 3 || p.vertex_count.value_or(static_cast<std::uint32_t>(n)) > 65536;
    for (std::uint32_t index : p.indices) {
      if (wide) o.u32(index);
      else o.u16(static_cast<std::uint16_t>(index));
    }
  }
  return bytes;
}

// Both sizes precede the payload, in bytes and in records, so a reader can find where the
// collision floats start.
std::vector<std::uint8_t> wrap_district(std::span<const std::uint8_t> payload,
                                        std::span<const KspCollisionRecord> records) {
  std::vector<std::uint8_t> bytes{'K', 'S', 'D', '1'};
  Out o{bytes};
  o.u32(static_cast<std::uint32_t>(payload.size()));
  o.u32(static_cast<std::uint32_t>(records.size()));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  for (const KspCollisionRecord& r : records)
    for (float v : r) o.f32(v);
  return bytes;
}

}  // namespace kelvo::game::render_assets
