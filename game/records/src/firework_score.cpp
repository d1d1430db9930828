/*
 * Reads the score through its RecordTraits, where cue values are matched by position, not key.
 */
#include "kelvo/game/records/firework_score.hpp"

#include "kelvo/game/json/document.hpp"

namespace kelvo::game::shahrdari {

fw::Expected<Score, json::Error> read_score(std::string_view text) {
  return json::read_document<Score>(text);
}

}  // namespace kelvo::game::shahrdari
