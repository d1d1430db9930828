#pragma once
// Writing ".ksp" city-mesh files: the asset generator's output and the
// tests' fixtures. The writer follows the reader's layouts exactly (every
// version, every vertex case, the collision wrapper) and checks nothing:
// a caller may write a broken file on purpose.
//
//   KspPart road{.kind = 4, .positions = {...}, .indices = {0, 1, 2}};
//   std::vector<std::uint8_t> file = write_ksp(4, {road});
//   file = wrap_district(file, records);
//
// Pure; cost linear in the output.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/game/render_assets/surface_response.hpp"

namespace kelvo::game::render_assets {

struct KspPart {
  std::uint32_t kind = 0;
  float roughness = 0.5f;
  float metallic = 0.0f;
  // Versions 5 and 6: the response record (its roughness and metallic are
  // taken from the two fields above).
  std::optional<SurfaceResponse> response;
  std::vector<fw::Vec3> positions;
  std::vector<fw::Vec3> normals;   // missing entries are (0, 1, 0)
  std::vector<fw::Vec3> colours;   // missing entries are mid grey
  std::vector<fw::Vec2> uvs;       // where the case stores them; missing are 0
  std::vector<fw::Vec2> uvs_b;     // kind 17's second set
  std::vector<float> alphas;       // kind 17's fourth colour value; missing are 1
  std::vector<std::uint32_t> indices;
  // Overrides the header's vertex count (to write a lying header).
  std::optional<std::uint32_t> vertex_count;
};

// Bytes per vertex of a part in a version (3 to 6).
std::size_t ksp_vertex_bytes(int version, const KspPart& part);

// A bare payload: "KSP<version>", the part count, then the parts.
std::vector<std::uint8_t> write_ksp(int version, std::span<const KspPart> parts);

// One collision record: centre x, centre z, half length, angle, height.
using KspCollisionRecord = std::array<float, 5>;

// The collision wrapper around a payload.
std::vector<std::uint8_t> wrap_district(std::span<const std::uint8_t> payload,
                                        std::span<const KspCollisionRecord> records);

// The response's code word.
std::uint32_t response_code(const SurfaceResponse& r);

}  // namespace kelvo::game::render_assets
