/*
 * Reads the built-in hair package from JSON and hands out one shared, checked copy. Each record
 * type has a fixed table of field names and small readers, which json::read_record applies;
 * HairPackage's table reaches the nested types through their own read functions. from_json yields
 * a package or the reader's error and leaves the meaning of the values alone.
 * first_consistency_failure tests counts, names and ranges, and builtin_hair_package runs both on
 * first use and stops the program if either fails.
 */
#include "kelvo/digitaltwin/hair/hair_package.hpp"

#include <cmath>
#include <mutex>

#include "builtin_text.hpp"
#include "fw/core/fatal.hpp"
#include "json/record_reader.hpp"

namespace kelvo::digitaltwin::hair {

namespace {

using json::FieldSpec;
using json::Reader;

// Puts the arguments into FieldSpec's order of key, required flag and reader, so that the flag can
// come last and default to true. The readers are lambdas without captures, which convert to the
// plain function pointer taken here. T has to be written out at each call because it cannot be
// deduced from a lambda.
template <class T>
constexpr FieldSpec<T> field(std::string_view key, bool (*read)(Reader&, T&), bool required = true) {
  return {key, required, read};
}

bool read_index_list(Reader& r, std::vector<std::uint32_t>& out) {
  return json::read_list(r, out, "a sequence", json::read_u32);
}
bool read_vertex_list(Reader& r, std::vector<HairVertex>& out) {
  return json::read_list(r, out, "a sequence", HairVertex::read);
}

}  // namespace

// Serves both the scalp mesh and the cards, so tangent, guide and along are optional. A card
// vertex that lacks one of them still reads without error and stops the program later, when
// build_group_cards uses its card.
bool HairVertex::read(Reader& r, HairVertex& out) {
  // The array size is written out and must grow with the entries; a size below their number does
  // not compile.
  static constexpr std::array<FieldSpec<HairVertex>, 6> fields{
      field<HairVertex>("position", [](Reader& r, HairVertex& v) { return json::read_vec3(r, v.position); }),
      field<HairVertex>("normal", [](Reader& r, HairVertex& v) { return json::read_vec3(r, v.normal); }),
      field<HairVertex>("uv", [](Reader& r, HairVertex& v) { return json::read_vec2(r, v.uv); }),
      field<HairVertex>(
          "tangent", [](Reader& r, HairVertex& v) { return json::read_optional(r, v.tangent, json::read_vec4); },
          false),
      field<HairVertex>(
          "guide", [](Reader& r, HairVertex& v) { return json::read_optional(r, v.guide, json::read_u64); }, false),
      field<HairVertex>(
          "along", [](Reader& r, HairVertex& v) { return json::read_optional(r, v.along, json::read_f32); }, false),
  };
  return json::read_record(r, out, "HairVertex", fields);
}

bool HairMeshData::read(Reader& r, HairMeshData& out) {
  static constexpr std::array<FieldSpec<HairMeshData>, 2> fields{
      field<HairMeshData>("vertices", [](Reader& r, HairMeshData& m) { return read_vertex_list(r, m.vertices); }),
      field<HairMeshData>("indices", [](Reader& r, HairMeshData& m) { return read_index_list(r, m.indices); }),
  };
  return json::read_record(r, out, "HairMeshData", fields);
}

// Starts and counts are stored as read; build_group_cards checks them against the group before
// using them.
bool HairCardRange::read(Reader& r, HairCardRange& out) {
  static constexpr std::array<FieldSpec<HairCardRange>, 5> fields{
      field<HairCardRange>("guide", [](Reader& r, HairCardRange& c) { return json::read_u64(r, c.guide); }),
      field<HairCardRange>("vertex_start",
                           [](Reader& r, HairCardRange& c) { return json::read_u64(r, c.vertex_start); }),
      field<HairCardRange>("vertex_count",
                           [](Reader& r, HairCardRange& c) { return json::read_u64(r, c.vertex_count); }),
      field<HairCardRange>("index_start",
                           [](Reader& r, HairCardRange& c) { return json::read_u64(r, c.index_start); }),
      field<HairCardRange>("index_count",
                           [](Reader& r, HairCardRange& c) { return json::read_u64(r, c.index_count); }),
  };
  return json::read_record(r, out, "HairCardRange", fields);
}

// card_count is read beside the cards instead of derived from them, which lets
// first_consistency_failure notice a list of another length.
bool HairGroupData::read(Reader& r, HairGroupData& out) {
  static constexpr std::array<FieldSpec<HairGroupData>, 4> fields{
      field<HairGroupData>("vertices", [](Reader& r, HairGroupData& g) { return read_vertex_list(r, g.vertices); }),
      field<HairGroupData>("indices", [](Reader& r, HairGroupData& g) { return read_index_list(r, g.indices); }),
      field<HairGroupData>("cards",
                           [](Reader& r, HairGroupData& g) {
                             return json::read_list(r, g.cards, "a sequence", HairCardRange::read);
                           }),
      field<HairGroupData>("card_count", [](Reader& r, HairGroupData& g) { return json::read_u64(r, g.card_count); }),
  };
  return json::read_record(r, out, "HairGroupData", fields);
}

// No range is applied while reading; visual_density is the one value here that
// first_consistency_failure limits afterwards.
bool HairGroupDefinition::read(Reader& r, HairGroupDefinition& out) {
  using D = HairGroupDefinition;
  static constexpr std::array<FieldSpec<D>, 8> fields{
      field<D>("root_region", [](Reader& r, D& d) { return json::read_text(r, d.root_region); }),
      field<D>("stiffness", [](Reader& r, D& d) { return json::read_f32(r, d.stiffness); }),
      field<D>("damping", [](Reader& r, D& d) { return json::read_f32(r, d.damping); }),
      field<D>("gravity_response", [](Reader& r, D& d) { return json::read_f32(r, d.gravity_response); }),
      field<D>("wind_response", [](Reader& r, D& d) { return json::read_f32(r, d.wind_response); }),
      field<D>("collision_radius", [](Reader& r, D& d) { return json::read_f32(r, d.collision_radius); }),
      field<D>("simulation_density", [](Reader& r, D& d) { return json::read_f32(r, d.simulation_density); }),
      field<D>("visual_density", [](Reader& r, D& d) { return json::read_f32(r, d.visual_density); }),
  };
  return json::read_record(r, out, "HairGroupDefinition", fields);
}

bool HairGuideData::read(Reader& r, HairGuideData& out) {
  static constexpr std::array<FieldSpec<HairGuideData>, 3> fields{
      field<HairGuideData>("group", [](Reader& r, HairGuideData& g) { return json::read_text(r, g.group); }),
      field<HairGuideData>("points",
                           [](Reader& r, HairGuideData& g) {
                             // Accepts a list of any length; first_consistency_failure enforces
                             // the exact count of three.
                             return json::read_list(r, g.points, "a sequence", json::read_vec3);
                           }),
      field<HairGuideData>("source_component",
                           [](Reader& r, HairGuideData& g) { return json::read_u64(r, g.source_component); }),
  };
  return json::read_record(r, out, "HairGuideData", fields);
}

// Groups and their definitions are two separate maps joined only by name, so a group without a
// definition still reads; first_consistency_failure finds the gap.
bool HairPackage::read(Reader& r, HairPackage& out) {
  using P = HairPackage;
  static constexpr std::array<FieldSpec<P>, 7> fields{
      field<P>("version", [](Reader& r, P& p) { return json::read_u32(r, p.version); }),
      field<P>("asset", [](Reader& r, P& p) { return json::read_text(r, p.asset); }),
      field<P>("revision", [](Reader& r, P& p) { return json::read_u64(r, p.revision); }),
      field<P>("scalp", [](Reader& r, P& p) { return HairMeshData::read(r, p.scalp); }),
      field<P>("groups", [](Reader& r, P& p) { return json::read_map(r, p.groups, "a map", HairGroupData::read); }),
      field<P>("definitions",
               [](Reader& r, P& p) { return json::read_map(r, p.definitions, "a map", HairGroupDefinition::read); }),
      field<P>("guides",
               [](Reader& r, P& p) { return json::read_list(r, p.guides, "a sequence", HairGuideData::read); }),
  };
  return json::read_record(r, out, "HairPackage", fields);
}

fw::Expected<HairPackage, ReadError> HairPackage::from_json(std::string_view text) {
  Reader reader = json::open_document(text);
  HairPackage package;
  // finish() runs only after a successful read. It has to accept trailing white space, because the
  // built-in text closes with a carriage return and a line feed. Whichever step fails, its error
  // is taken from the reader.
  if (!HairPackage::read(reader, package) || !reader.finish()) return fw::unexpected(reader.take_error());
  return package;
}

// Returns the message of the first broken rule, or nullopt when all hold. The order is fixed:
// version and asset, guide count, the named groups, then each guide. Groups outside
// HAIR_GROUP_NAMES are not examined.
std::optional<std::string> first_consistency_failure(const HairPackage& p) {
  if (p.version != 1) return "hair package version " + std::to_string(p.version) + " is not 1";
  if (p.asset != "short01") return "hair package asset \"" + p.asset + "\" is not \"short01\"";
  if (p.guides.size() != 199) {
    return "hair package holds " + std::to_string(p.guides.size()) + " guides instead of 199";
  }
  for (std::string_view name : HAIR_GROUP_NAMES) {
    const std::string key(name);
    const auto group = p.groups.find(key);
    if (group == p.groups.end()) return "hair package has no group \"" + key + "\"";
    const auto definition = p.definitions.find(key);
    if (definition == p.definitions.end()) return "hair package has no definition of group \"" + key + "\"";
    const HairGroupData& g = group->second;
    if (g.card_count != g.cards.size()) {
      return "hair group \"" + key + "\" counts " + std::to_string(g.card_count) + " cards but lists " +
             std::to_string(g.cards.size());
    }
    const float density = definition->second.visual_density;
    // Both comparisons are false for NaN, so it needs the isfinite test; the limits 0.1 and 1
    // themselves pass.
    if (!std::isfinite(density) || density < 0.1f || density > 1.0f) {
      return "hair group \"" + key + "\" has a visual density outside 0.1 to 1";
    }
    for (std::size_t i = 0; i < g.indices.size(); ++i) {
      // With 10 vertices, 9 is the highest index that passes. This bound is the whole group's,
      // while build_group_cards tests the narrower range of one card.
      if (g.indices[i] >= g.vertices.size()) {
        return "hair group \"" + key + "\" index " + std::to_string(i) + " names vertex " +
               std::to_string(g.indices[i]) + " of " + std::to_string(g.vertices.size());
      }
    }
  }
  for (std::size_t i = 0; i < p.guides.size(); ++i) {
    const HairGuideData& guide = p.guides[i];
    // guide_displacement reads points 0 to 2, and the card-follow functions leave a vertex at rest
    // when its guide has any other count.
    if (guide.points.size() != 3) {
      return "hair guide " + std::to_string(i) + " has " + std::to_string(guide.points.size()) +
             " points instead of 3";
    }
    bool known = false;
    // A guide can only name a group that the loop above has already found in both maps.
    for (std::string_view name : HAIR_GROUP_NAMES) known = known || guide.group == name;
    if (!known) return "hair guide " + std::to_string(i) + " names an unknown group \"" + guide.group + "\"";
    if (guide.source_component >= 2984) {
      return "hair guide " + std::to_string(i) + " has source component " +
             std::to_string(guide.source_component) + ", not below 2984";
    }
  }
  return std::nullopt;
}

std::string_view builtin_hair_package_text() noexcept { return builtin::hair_package_text(); }

const HairPackage& builtin_hair_package() {
  // A function-local static is built exactly once; concurrent first callers
  // wait for that build and then read the finished package without a lock.
  static const HairPackage package = [] {
    auto read = HairPackage::from_json(builtin::hair_package_text());
    // The parse error is handled first because read holds no package after a failure. Both
    // failures stop the program, so callers need no error path of their own.
    if (!read) fw::fatal("verified CC0 hair cook: " + read.error().to_string());
    if (auto failure = first_consistency_failure(*read)) fw::fatal(*failure);
    // read is an Expected, so returning *read without the move would copy every list in the
    // package.
    return std::move(*read);
  }();
  return package;
}

}  // namespace kelvo::digitaltwin::hair
