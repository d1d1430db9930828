#pragma once
// Scanned body and eye meshes as stored on disk ("drscan"): a quantised
// triangle list with positions, octahedral normals and texture coordinates.
//
// Layout (little-endian): a 40-byte header
//   "DRSCAN01", u32 vertex_count (3..140,000), u32 index_count (3..550,000,
//   a multiple of 3), f32 origin xyz (finite, |v| <= 5), f32 extent xyz
//   (finite, 0 < v <= 5)
// then vertex_count 12-byte records (u16 x, y, z; i8 two octahedral normal
// components; u16 u, v), then index_count indices, u16 when vertex_count is
// at most 65,536, else u32. Nothing else: the length must be exact and at
// most 4 MiB.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/handle.hpp"
#include "fw/asset/reader.hpp"
#include "fw/scene/mesh.hpp"

namespace kelvo::digitaltwin::scan_character {

inline constexpr std::size_t SCAN_HEADER_BYTES = 40;
inline constexpr std::size_t SCAN_VERTEX_BYTES = 12;
inline constexpr std::size_t SCAN_MAX_FILE_BYTES = 4u << 20;  // 4 MiB
inline constexpr std::uint32_t SCAN_MAX_VERTICES = 140'000;
inline constexpr std::uint32_t SCAN_MAX_INDICES = 550'000;
inline constexpr std::size_t SCAN_VARIANT_COUNT = 160;

// A loaded scan file. `variants` caches the meshes derived from
// `source_mesh` (scan_variant.hpp), indexed by variant key; they live as long
// as this asset.
struct ScanGeometry {
  fw::Mesh source_mesh;
  std::array<std::optional<fw::Handle<fw::Mesh>>, SCAN_VARIANT_COUNT> variants{};
  std::uint64_t triangles = 0;
  std::uint64_t source_size = 0;  // bytes of the file
};

struct DecodedScanGeometry {
  fw::Mesh mesh;
  std::uint64_t triangles = 0;
};

// The pure decoder. None when any rule of the format is broken. Sizes are
// checked before anything is allocated, so a hostile header costs nothing.
// The mesh is a render-world-only triangle list with positions, normals,
// first texture coordinates and u16 / u32 indices as in the file.
std::optional<DecodedScanGeometry> decode_scan_geometry(std::span<const std::byte> bytes);

// Octahedral unit vector from two signed bytes (folded lower hemisphere).
fw::Vec3 decode_octahedral_normal(std::int8_t a, std::int8_t b) noexcept;

struct ScanGeometryLoaderError {
  enum class Kind : std::uint8_t {
    Io,       // the reader failed; `message` is its text
    Invalid,  // any rule of the format broken, or the file is over 4 MiB
  };
  Kind kind = Kind::Invalid;
  std::string message;

  static ScanGeometryLoaderError invalid() { return {Kind::Invalid, "invalid or oversized Drovan scan mesh"}; }
};
void fw_display(std::string& out, const ScanGeometryLoaderError& e);

struct ScanGeometryLoaderSettings {};

// Loader of ".drscan" files. It stops reading one byte past 4 MiB, so an
// oversized file never sits whole in memory.
class ScanGeometryLoader {
public:
  using Asset = ScanGeometry;
  using Settings = ScanGeometryLoaderSettings;
  using Error = ScanGeometryLoaderError;
  static std::span<const std::string_view> extensions();
  fw::Expected<ScanGeometry, ScanGeometryLoaderError> load(fw::Reader& reader, const Settings& settings,
                                                          fw::LoadContext& ctx) const;
};

// Reads the whole stream, growing the buffer by at least 32 bytes a time,
// but never more than `limit` + 1 bytes; Invalid when the stream is longer
// than `limit`.
fw::Expected<std::vector<std::byte>, ScanGeometryLoaderError> read_scan_bytes(fw::Reader& reader, std::size_t limit);

}  // namespace kelvo::digitaltwin::scan_character
