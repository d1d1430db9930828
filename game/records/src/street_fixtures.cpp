/*
 * Reads the lamp and bench arrays; rows carry no keys, so the element order in RecordTraits
 * decides which value lands in which member.
 */
#include "kelvo/game/records/street_fixtures.hpp"

#include "kelvo/game/json/document.hpp"

namespace kelvo::game::street_lights {

fw::Expected<std::vector<LampRow>, json::Error> read_street_lamps(std::string_view text) {
  return json::read_document<std::vector<LampRow>>(text);
}

fw::Expected<std::vector<BenchRow>, json::Error> read_street_benches(std::string_view text) {
  return json::read_document<std::vector<BenchRow>>(text);
}

}  // namespace kelvo::game::street_lights
