#pragma once
// OverviewGeometry: the whole city as one vertex-coloured triangle mesh
// ("city-overview.kom"), and OverviewLoader, its asset loader.
//
// File: "KOM1", V and I (u32 each), V records of x, y, z (f32) and sRGB
// red, green, blue and an unused byte, then I u32 indices; little-endian,
// no padding, nothing after the indices.
//
// Threads: loads run on the asset pool; the loader keeps no state.
// Cost: one pass; every list is allocated once at its final size, after
// the sizes were checked against the file's length.
//
// Failure: "Invalid city overview mesh" (an invalid-data read error) for a
// wrong magic or length, and also for an index at or beyond V or a
// non-finite position: such a mesh would make the renderer read outside its
// vertex buffer or draw garbage.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "fw/asset/asset_server.hpp"
#include "fw/core/expected.hpp"
#include "fw/scene/mesh.hpp"

namespace kelvo::game::map_overview {

inline constexpr std::string_view INVALID_OVERVIEW = "Invalid city overview mesh";

struct OverviewGeometry {
  fw::Mesh mesh;  // triangle list, render world only: positions, colours, up normals, u32 indices
};

struct OverviewError {
  std::string message;
};
void fw_display(std::string& out, const OverviewError& e);

// The 256 linear values of the sRGB bytes.
std::array<float, 256> srgb_to_linear_table();

// Decodes a whole file. Pure.
fw::Expected<OverviewGeometry, OverviewError> parse_overview(std::span<const std::byte> file);

class OverviewLoader {
public:
  using Asset = OverviewGeometry;
  struct Settings {};
  using Error = OverviewError;
  static std::span<const std::string_view> extensions();
  fw::Expected<OverviewGeometry, OverviewError> load(fw::Reader& reader, const Settings& settings,
                                                     fw::LoadContext& ctx) const;
};

}  // namespace kelvo::game::map_overview
