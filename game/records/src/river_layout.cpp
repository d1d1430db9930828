/*
 * Reads the layout object; its bridges are matched by element position, not by key.
 */
#include "kelvo/game/records/river_layout.hpp"

#include "kelvo/game/json/document.hpp"

namespace kelvo::game::rivers {

fw::Expected<Layout, json::Error> read_river_layout(std::string_view text) {
  return json::read_document<Layout>(text);
}

}  // namespace kelvo::game::rivers
