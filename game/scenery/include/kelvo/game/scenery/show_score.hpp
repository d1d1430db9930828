#pragma once
// The firework show's score as the town hall uses it: read from its JSON
// text, checked against what the show's scheduling relies on, and with its
// palettes turned into linear colours.
//
// Failure: a text that does not read, or a score the scheduling cannot
// play (a cycle of 0, no pads or no palettes, a cue whose pad is not in the
// pad list, a repeat end later than 6.8 s before the show's end), stops the
// program with "valid Shahrdari firework cues"; a palette colour that is
// not 3, 4, 6 or 8 hexadecimal digits after an optional '#' stops it with
// "valid firework color". The detail of the stop says which value failed.
// Called at start-up, so a bad score never reaches the frame loop.

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/game/records/firework_score.hpp"

namespace kelvo::game::shahrdari {

inline constexpr std::string_view INVALID_CUES = "valid Shahrdari firework cues";
inline constexpr std::string_view INVALID_COLOR = "valid firework color";

// The finale's launches are clamped to end this long before the show ends.
inline constexpr std::uint32_t FINALE_END_MARGIN_MS = 6800;

// What makes the score unplayable, or none.
std::optional<std::string> score_fault(const Score& score);

// Reads, checks and converts; fatal as above.
Score load_score(std::string_view text);
// The score built into the program.
Score default_score();

}  // namespace kelvo::game::shahrdari
