/*
 * Parses the game catalog and the district index from JSON text, giving back either the record or
 * the reader's error.
 */
#include "kelvo/game/records/world_catalog.hpp"

#include "kelvo/game/json/document.hpp"

namespace kelvo::game::world {

fw::Expected<GameCatalog, json::Error> read_game_catalog(std::string_view text) {
  return json::read_document<GameCatalog>(text);
}

fw::Expected<DistrictIndex, json::Error> read_district_index(std::string_view text) {
  return json::read_document<DistrictIndex>(text);
}

}  // namespace kelvo::game::world
