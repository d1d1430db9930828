#pragma once
// The built-in hair package: the scalp shell, the card meshes of the four
// groups "fringe", "side", "back" and "crown", their parameters and one
// guide strand per card, as read from its JSON document.
//
// The reader checks shape and value types only; `first_consistency_failure`
// holds the rules the hair-card build needs before it trusts the data.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/digitaltwin/hair/read_error.hpp"

namespace kelvo::platform::json {
class Reader;
}

namespace kelvo::digitaltwin::hair {

struct HairVertex {
  fw::Vec3 position{};  // metres
  fw::Vec3 normal{};    // unit normal
  fw::Vec2 uv{};        // texture coordinates, 0 to 1
  // Unit tangent and handedness w; every card vertex has one, scalp
  // vertices have none.
  std::optional<fw::Vec4> tangent;
  // Number of the guide strand the vertex follows.
  std::optional<std::uint64_t> guide;
  // Place along that guide: 0 at its first point, 1 at its last.
  std::optional<float> along;

  static bool read(platform::json::Reader& reader, HairVertex& out);
};

struct HairMeshData {
  std::vector<HairVertex> vertices;
  // Three per triangle, each a position in `vertices`.
  std::vector<std::uint32_t> indices;

  static bool read(platform::json::Reader& reader, HairMeshData& out);
};

struct HairCardRange {
  std::uint64_t guide = 0;         // position in the package's `guides`
  std::uint64_t vertex_start = 0;  // first vertex in the group's `vertices`
  std::uint64_t vertex_count = 0;
  std::uint64_t index_start = 0;   // first entry in the group's `indices`
  std::uint64_t index_count = 0;   // a multiple of 3

  static bool read(platform::json::Reader& reader, HairCardRange& out);
};

struct HairGroupData {
  std::vector<HairVertex> vertices;
  // Triangle list over the group's whole `vertices` list (not relative to a
  // card's first vertex).
  std::vector<std::uint32_t> indices;
  std::vector<HairCardRange> cards;
  std::uint64_t card_count = 0;

  static bool read(platform::json::Reader& reader, HairGroupData& out);
};

struct HairGroupDefinition {
  std::string root_region;
  float stiffness = 0.0f;
  float damping = 0.0f;
  float gravity_response = 0.0f;
  float wind_response = 0.0f;
  float collision_radius = 0.0f;  // metres
  float simulation_density = 0.0f;
  // Share of the group's cards shown at full detail, 0.1 to 1.
  float visual_density = 0.0f;

  static bool read(platform::json::Reader& reader, HairGroupDefinition& out);
};

struct HairGuideData {
  std::string group;
  std::vector<fw::Vec3> points;  // metres, from the root
  // Connected component of the source hair mesh the guide was made from.
  std::uint64_t source_component = 0;

  static bool read(platform::json::Reader& reader, HairGuideData& out);
};

struct HairPackage {
  std::uint32_t version = 0;
  std::string asset;
  std::uint64_t revision = 0;
  HairMeshData scalp;
  // Ordered by the bytes of the group name.
  std::map<std::string, HairGroupData> groups;
  std::map<std::string, HairGroupDefinition> definitions;
  // A guide's number is its position here.
  std::vector<HairGuideData> guides;

  // Reads the whole document: one record (objects with any key order, or
  // arrays of the fields in declaration order), then only white space. The
  // result is the complete package or the first error with its line and
  // column; nothing partial is returned.
  static fw::Expected<HairPackage, ReadError> from_json(std::string_view text);

  static bool read(platform::json::Reader& reader, HairPackage& out);
};

// The group names in the order the hair-card build walks them.
inline constexpr std::string_view HAIR_GROUP_NAMES[] = {"fringe", "side", "back", "crown"};

// The rules the hair-card build tests right after reading, in order:
// version 1, asset "short01" and 199 guides; every group name present in
// `groups` and `definitions`, card counts matching, `visual_density` finite
// in 0.1..1, group indices inside the group's vertices; every guide of 3
// points, of a known group and with `source_component` below 2984.
// Returns the first failure's description, or none.
std::optional<std::string> first_consistency_failure(const HairPackage& package);

// The built-in package, read and checked on the first call (from any thread;
// later calls return the same package). A read error stops the program with
// "verified CC0 hair cook: <error>", a failed rule with its description.
const HairPackage& builtin_hair_package();

// The compiled-in document text, carriage return and line feed included.
std::string_view builtin_hair_package_text() noexcept;

}  // namespace kelvo::digitaltwin::hair
