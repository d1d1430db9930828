/*
 * Turns the bytes of a city overview file into a triangle mesh with positions, linear colours and
 * upward normals. OverviewLoader::load reads the whole stream and hands it to parse_overview,
 * which checks magic and length first, then decodes vertices and indices in one pass and stops at
 * the first bad value. The mesh is built only after everything has passed, so a caller gets a
 * complete mesh or an error.
 */
#include "kelvo/game/map_overview/overview_geometry.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"

namespace kelvo::game::map_overview {

namespace {

// Four bytes of magic and two u32 counts.
constexpr std::size_t HEADER = 12;
// Three f32 coordinates (12 bytes) and four colour bytes.
constexpr std::size_t RECORD = 16;

// Puts the value together byte by byte, so neither the host's byte order nor alignment matters: 01
// 02 00 00 gives 513. The caller must make sure that at + 4 lies within the span.
std::uint32_t u32_at(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
float f32_at(std::span<const std::byte> b, std::size_t at) { return std::bit_cast<float>(u32_at(b, at)); }

fw::Unexpected<OverviewError> invalid() { return fw::unexpected(OverviewError{std::string(INVALID_OVERVIEW)}); }

}  // namespace

void fw_display(std::string& out, const OverviewError& e) { out += e.message; }

std::array<float, 256> srgb_to_linear_table() {
  std::array<float, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const float c = static_cast<float>(b) / 255.0f;
    // The sRGB curve is linear near black: byte 10 (0.0392) is divided by 12.92, byte 11 (0.0431)
    // is the first to take the power.
    t[static_cast<std::size_t>(b)] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  }
  return t;
}

fw::Expected<OverviewGeometry, OverviewError> parse_overview(std::span<const std::byte> file) {
  // The size test comes first, so the magic and both counts can be read without running past the
  // end.
  if (file.size() < HEADER || std::memcmp(file.data(), "KOM1", 4) != 0) return invalid();
  // 64-bit sizes: 16 V and 4 I overflow 32 bits for large counts.
  const std::uint64_t v = u32_at(file, 4);
  const std::uint64_t i = u32_at(file, 8);
  const std::uint64_t body = file.size() - HEADER;
  // The first test keeps the subtraction in the second from wrapping below zero. With V = 3 and I
  // = 3 the body must be 48 + 12 = 60 bytes; V = I = 0 passes and gives an empty mesh.
  if (RECORD * v > body || 4 * i != body - RECORD * v) return invalid();

  const std::array<float, 256> lin = srgb_to_linear_table();
  std::vector<fw::Vec3> positions;
  std::vector<fw::Vec4> colours;
  positions.reserve(v);
  colours.reserve(v);
  for (std::size_t k = 0; k < v; ++k) {
    const std::size_t at = HEADER + RECORD * k;
    const fw::Vec3 p{f32_at(file, at), f32_at(file, at + 4), f32_at(file, at + 8)};
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return invalid();
    positions.push_back(p);
    // A byte indexes the 256-entry table without a range check. The record's last byte is skipped
    // and alpha is set to 1.
    colours.push_back({lin[static_cast<std::uint8_t>(file[at + 12])], lin[static_cast<std::uint8_t>(file[at + 13])],
                       lin[static_cast<std::uint8_t>(file[at + 14])], 1.0f});
  }
  std::vector<std::uint32_t> indices;
  indices.reserve(i);
  const std::size_t index_at = HEADER + RECORD * v;
  for (std::size_t k = 0; k < i; ++k) {
    const std::uint32_t index = u32_at(file, index_at + 4 * k);
    if (index >= v) return invalid();
    indices.push_back(index);
  }
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::RENDER_WORLD);
  // Taken before the positions are moved away; the normals need the same length.
  const std::size_t count = positions.size();
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(positions)));
  mesh.insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4(std::move(colours)));
  mesh.insert_attribute(fw::mesh_attributes::NORMAL,
                        fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(count, fw::Vec3{0, 1, 0})));
  mesh.insert_indices(fw::Indices::u32(std::move(indices)));
  return OverviewGeometry{std::move(mesh)};
}

std::span<const std::string_view> OverviewLoader::extensions() {
  // Static, because the returned span points into it.
  static constexpr std::array<std::string_view, 1> exts{"kom"};
  return exts;
}

fw::Expected<OverviewGeometry, OverviewError> OverviewLoader::load(fw::Reader& reader, const Settings&,
                                                                   fw::LoadContext&) const {
  std::vector<std::byte> bytes;
  // A failed read passes on the reader's own text, so load can fail with a message other than
  // INVALID_OVERVIEW.
  if (auto r = reader.read_to_end(bytes); !r) {
    std::string text;
    fw::write_display(text, r.error());
    return fw::unexpected(OverviewError{std::move(text)});
  }
  return parse_overview(bytes);
}

}  // namespace kelvo::game::map_overview
