/*
 * Reads the binary scan format into a render mesh. The loader collects the bytes with
 * read_scan_bytes, which stops just past the size limit, and hands them to decode_scan_geometry.
 * That function checks the header and the exact file length before it unpacks vertices and
 * indices. A malformed file yields no partial mesh: the decoder returns nullopt, which the loader
 * reports as an invalid-file error.
 */
#include "kelvo/digitaltwin/scan_character/scan_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kelvo::digitaltwin::scan_character {

namespace {

constexpr char MAGIC[8] = {'D', 'R', 'S', 'C', 'A', 'N', '0', '1'};

// Assembles values byte by byte, low byte first, so neither the alignment of the pointer nor the
// byte order of the host matters.
std::uint16_t u16_at(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | (std::to_integer<unsigned>(p[1]) << 8));
}
std::uint32_t u32_at(const std::byte* p) {
  return std::to_integer<std::uint32_t>(p[0]) | (std::to_integer<std::uint32_t>(p[1]) << 8) |
         (std::to_integer<std::uint32_t>(p[2]) << 16) | (std::to_integer<std::uint32_t>(p[3]) << 24);
}
float f32_at(const std::byte* p) {
  const std::uint32_t bits = u32_at(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Zero counts as positive, which the octahedral fold needs: a factor of 0 would leave a zero
// component unfolded.
float sign_or_plus(float v) { return v >= 0.0f ? 1.0f : -1.0f; }

template <class Index>
bool read_indices(const std::byte* p, std::uint32_t count, std::uint32_t vertices, std::vector<Index>& out) {
  // The caller has already matched the file length to count, so the reads stay inside the buffer.
  out.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t v;
    if constexpr (sizeof(Index) == 2) {
      v = u16_at(p + 2u * i);
    } else {
      v = u32_at(p + 4u * i);
    }
    // Tested before narrowing, so no index in the mesh can point past its vertices. On failure the
    // partly filled list is dropped by the caller.
    if (v >= vertices) return false;
    out[i] = static_cast<Index>(v);
  }
  return true;
}

}  // namespace

// A negative z marks the lower half of the octahedron, whose corners are folded over. For example,
// (127, 127) gives a = b = 1 and z = -1, so t = 1 and the normal is (0, 0, -1). The clamp is for
// -128, which would otherwise fall below -1. The length cannot be zero, because z = 0 implies |a|
// + |b| = 1.
fw::Vec3 decode_octahedral_normal(std::int8_t first, std::int8_t second) noexcept {
  float a = std::clamp(static_cast<float>(first) / 127.0f, -1.0f, 1.0f);
  float b = std::clamp(static_cast<float>(second) / 127.0f, -1.0f, 1.0f);
  const float z = 1.0f - std::fabs(a) - std::fabs(b);
  const float t = std::clamp(-z, 0.0f, 1.0f);
  a -= t * sign_or_plus(a);
  b -= t * sign_or_plus(b);
  const fw::Vec3 n{a, b, z};
  return n / n.length();
}

std::optional<DecodedScanGeometry> decode_scan_geometry(std::span<const std::byte> bytes) {
  const std::size_t length = bytes.size();
  // Has to come first, since the header fields below are read at fixed offsets.
  if (length < SCAN_HEADER_BYTES || length > SCAN_MAX_FILE_BYTES) return std::nullopt;
  const std::byte* p = bytes.data();
  if (std::memcmp(p, MAGIC, sizeof MAGIC) != 0) return std::nullopt;
  const std::uint32_t vertices = u32_at(p + 8);
  const std::uint32_t index_count = u32_at(p + 12);
  if (vertices < 3 || vertices > SCAN_MAX_VERTICES) return std::nullopt;
  if (index_count < 3 || index_count > SCAN_MAX_INDICES || index_count % 3 != 0) return std::nullopt;
  const fw::Vec3 origin{f32_at(p + 16), f32_at(p + 20), f32_at(p + 24)};
  const fw::Vec3 extent{f32_at(p + 28), f32_at(p + 32), f32_at(p + 36)};
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(origin[k]) || std::fabs(origin[k]) > 5.0f) return std::nullopt;
  // Written as !(x > 0) so that zero and negative extents both fail; a flat box is not accepted on
  // any axis.
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(extent[k]) || !(extent[k] > 0.0f) || extent[k] > 5.0f) return std::nullopt;
  // With 65,536 vertices the highest index is 65,535, which still fits in 16 bits.
  const std::size_t width = vertices <= 65'536 ? 2 : 4;
  const std::size_t expected = SCAN_HEADER_BYTES + SCAN_VERTEX_BYTES * vertices + width * index_count;
  // Truncated files and files with trailing bytes are both refused, and the loops below rely on
  // this instead of checking bounds. With the 40-byte header and 12-byte records that
  // encode_scan_geometry writes, 3 vertices and 3 indices take 40 + 36 + 6 = 82 bytes.
  if (length != expected) return std::nullopt;

  std::vector<fw::Vec3> positions;
  std::vector<fw::Vec3> normals;
  std::vector<fw::Vec2> uvs;
  positions.reserve(vertices);
  normals.reserve(vertices);
  uvs.reserve(vertices);
  const std::byte* v = p + SCAN_HEADER_BYTES;
  for (std::uint32_t i = 0; i < vertices; ++i, v += SCAN_VERTEX_BYTES) {
    fw::Vec3 q{static_cast<float>(u16_at(v)), static_cast<float>(u16_at(v + 2)), static_cast<float>(u16_at(v + 4))};
    // Positions are fractions of the bounding box: 0 lands on origin and 65535 on origin + extent.
    positions.push_back(origin + extent * (q / 65535.0f));
    normals.push_back(
        decode_octahedral_normal(static_cast<std::int8_t>(v[6]), static_cast<std::int8_t>(v[7])));
    uvs.push_back({static_cast<float>(u16_at(v + 8)) / 65535.0f, static_cast<float>(u16_at(v + 10)) / 65535.0f});
  }

  fw::Indices indices;
  // After the vertex loop, v points at the first index.
  if (width == 2) {
    std::vector<std::uint16_t> list;
    if (!read_indices(v, index_count, vertices, list)) return std::nullopt;
    indices = fw::Indices::u16(std::move(list));
  } else {
    std::vector<std::uint32_t> list;
    if (!read_indices(v, index_count, vertices, list)) return std::nullopt;
    indices = fw::Indices::u32(std::move(list));
  }

  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::RENDER_WORLD);
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(positions)));
  mesh.insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::move(normals)));
  mesh.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(std::move(uvs)));
  mesh.insert_indices(std::move(indices));
  return DecodedScanGeometry{std::move(mesh), index_count / 3u};
}

void fw_display(std::string& out, const ScanGeometryLoaderError& e) { out += e.message; }

std::span<const std::string_view> ScanGeometryLoader::extensions() {
  static constexpr std::string_view EXTENSIONS[] = {"drscan"};
  return EXTENSIONS;
}

// Returns the whole stream, or an invalid-file error if it holds more than limit bytes. With a
// limit of 100 and full reads the buffer grows 64, 101; a 100-byte file then ends on an empty
// read, while a longer one fills byte 101 and fails.
fw::Expected<std::vector<std::byte>, ScanGeometryLoaderError> read_scan_bytes(fw::Reader& reader, std::size_t limit) {
  std::vector<std::byte> bytes;
  std::size_t filled = 0;
  for (;;) {
    // Room for at least 32 more bytes, never beyond limit + 1: one byte past
    // the limit is enough to know the file is too long.
    const std::size_t cap = limit + 1;
    if (bytes.size() - filled < 32) bytes.resize(std::min(cap, std::max(filled + 32, bytes.size() * 2)));
    // Only happens at limit + 1, as the resize above makes room in every other case.
    if (filled == bytes.size()) break;
    auto n = reader.read(std::span(bytes.data() + filled, bytes.size() - filled));
    if (!n) {
      std::string text;
      fw::fw_display(text, n.error());
      return fw::unexpected(ScanGeometryLoaderError{ScanGeometryLoaderError::Kind::Io, std::move(text)});
    }
    if (*n == 0) break;
    filled += *n;
  }
  if (filled > limit) return fw::unexpected(ScanGeometryLoaderError::invalid());
  // Cuts off the unused tail, which would otherwise break the exact length check in
  // decode_scan_geometry.
  bytes.resize(filled);
  return bytes;
}

fw::Expected<ScanGeometry, ScanGeometryLoaderError> ScanGeometryLoader::load(fw::Reader& reader, const Settings&,
                                                                             fw::LoadContext&) const {
  auto bytes = read_scan_bytes(reader, SCAN_MAX_FILE_BYTES);
  if (!bytes) return fw::unexpected(std::move(bytes.error()));
  auto decoded = decode_scan_geometry(*bytes);
  if (!decoded) return fw::unexpected(ScanGeometryLoaderError::invalid());
  ScanGeometry geometry;
  geometry.source_mesh = std::move(decoded->mesh);
  geometry.triangles = decoded->triangles;
  geometry.source_size = bytes->size();
  return geometry;
}

}  // namespace kelvo::digitaltwin::scan_character
