#pragma once
// The street lamp and bench tables: every lamp as [x, y, z, kind] (x and z
// its ground position, y the lamp head's height) and every bench as
// [[x, z], angle] (radians about the vertical axis). Values are read as
// they stand.

#include <cstdint>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/game/json/record.hpp"
#include "kelvo/game/records/vectors.hpp"

namespace kelvo::game::street_lights {

struct LampRow {
  float x = 0.0f;
  float y = 0.0f;  // head height
  float z = 0.0f;
  std::uint64_t kind = 0;
  friend bool operator==(const LampRow&, const LampRow&) = default;
};

struct BenchRow {
  Vec2 at{};  // x, z
  float angle = 0.0f;
  friend bool operator==(const BenchRow&, const BenchRow&) = default;
};

// Each text must be one JSON array followed only by whitespace.
fw::Expected<std::vector<LampRow>, json::Error> read_street_lamps(std::string_view text);
fw::Expected<std::vector<BenchRow>, json::Error> read_street_benches(std::string_view text);

}  // namespace kelvo::game::street_lights

namespace kelvo::game::json {

template <>
struct RecordTraits<street_lights::LampRow> {
  static constexpr std::string_view name = "LampRow";
  static constexpr RecordForm form = RecordForm::Tuple;
  static constexpr auto fields =
      std::make_tuple(element(&street_lights::LampRow::x), element(&street_lights::LampRow::y),
                      element(&street_lights::LampRow::z), element(&street_lights::LampRow::kind));
};

template <>
struct RecordTraits<street_lights::BenchRow> {
  static constexpr std::string_view name = "BenchRow";
  static constexpr RecordForm form = RecordForm::Tuple;
  static constexpr auto fields =
      std::make_tuple(element(&street_lights::BenchRow::at), element(&street_lights::BenchRow::angle));
};

}  // namespace kelvo::game::json
