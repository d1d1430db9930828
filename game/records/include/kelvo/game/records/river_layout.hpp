#pragma once
// The river layout: water channels and bridge decks as polygons on the
// ground plane ([x, z] points, implicitly closed, first point not
// repeated). No polygon is checked for size or shape.

#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/game/json/record.hpp"
#include "kelvo/game/records/vectors.hpp"

namespace kelvo::game::rivers {

using Polygon = std::vector<Vec2>;

// Written as a two-element array only: [flag, deck].
struct Bridge {
  // Counted when the river map is asked for flagged bridges only (vehicle
  // placement asks so).
  bool flagged = false;
  Polygon deck;
  friend bool operator==(const Bridge&, const Bridge&) = default;
};

struct Layout {
  std::vector<Polygon> channels;
  std::vector<Bridge> bridges;
  friend bool operator==(const Layout&, const Layout&) = default;
};

// The whole text must be the one layout followed only by whitespace.
fw::Expected<Layout, json::Error> read_river_layout(std::string_view text);

}  // namespace kelvo::game::rivers

namespace kelvo::game::json {

template <>
struct RecordTraits<rivers::Bridge> {
  static constexpr std::string_view name = "Bridge";
  static constexpr RecordForm form = RecordForm::Tuple;
  static constexpr auto fields =
      std::make_tuple(element(&rivers::Bridge::flagged), element(&rivers::Bridge::deck));
};

template <>
struct RecordTraits<rivers::Layout> {
  static constexpr std::string_view name = "Layout";
  static constexpr auto fields = std::make_tuple(required("channels", &rivers::Layout::channels),
                                                 required("bridges", &rivers::Layout::bridges));
};

}  // namespace kelvo::game::json
