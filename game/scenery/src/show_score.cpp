/*
 * Loads a firework score from text and refuses one that breaks its own limits. load_score parses,
 * runs score_fault, then converts the palettes' hex colours to linear; a parse error, a fault or a
 * bad colour is fatal. score_fault itself only returns the first problem as text, so a score can
 * be checked without stopping the program.
 */
#include "kelvo/game/scenery/show_score.hpp"

#include <cstdint>

#include "fw/color/color.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/game/records/builtin_texts.hpp"

namespace kelvo::game::shahrdari {
namespace {

std::optional<std::string> cue_fault(const std::vector<Cue>& cues, std::string_view list, std::size_t pads) {
  for (std::size_t i = 0; i < cues.size(); ++i) {
    // Pads count from zero: with 4 pads a cue may name 0 to 3, and 4 is already a fault.
    if (cues[i].pad >= pads) {
      return std::string(list) + " " + std::to_string(i) + " uses pad " + std::to_string(cues[i].pad) + " of " +
             std::to_string(pads);
    }
  }
  return std::nullopt;
}

fw::LinearRgba linear_colour(const std::string& text) {
  const auto srgb = fw::Srgba::hex(text);
  if (!srgb) fw::fatal_with_detail(std::string(INVALID_COLOR), "\"" + text + "\": " + to_string(srgb.error()));
  return srgb->to_linear();
}

}  // namespace

std::optional<std::string> score_fault(const Score& score) {
  if (score.cycle_ms == 0) return "cycle is 0";
  // Checked before the cues, so an empty pad list is reported as such and not as a fault of the
  // first cue.
  if (score.pads.empty()) return "no pads";
  if (score.palettes.empty()) return "no palettes";
  if (auto fault = cue_fault(score.cues, "cue", score.pads.size())) return fault;
  if (auto fault = cue_fault(score.finale, "finale cue", score.pads.size())) return fault;
  // In 64 bits: the sum must not wrap, and showEnd may be below the margin.
  const std::int64_t repeat_end = std::int64_t{score.show_start_ms} + score.repeat_until_ms;
  // Ending exactly at the margin is still allowed; only a later end is a fault.
  if (repeat_end > std::int64_t{score.show_end_ms} - FINALE_END_MARGIN_MS) {
    return "repeat end " + std::to_string(repeat_end) + " is later than showEnd - 6800 (" +
           std::to_string(std::int64_t{score.show_end_ms} - FINALE_END_MARGIN_MS) + ")";
  }
  return std::nullopt;
}

Score load_score(std::string_view text) {
  auto read = read_score(text);
  if (!read) fw::fatal_with_detail(std::string(INVALID_CUES), read.error().to_string());
  Score score = std::move(*read);
  if (auto fault = score_fault(score)) fw::fatal_with_detail(std::string(INVALID_CUES), *fault);
  // Cleared first so that entry i here matches palette i, whatever the parser left in the list.
  score.linear_palettes.clear();
  score.linear_palettes.reserve(score.palettes.size());
  for (const auto& palette : score.palettes)
    score.linear_palettes.push_back({linear_colour(palette[0]), linear_colour(palette[1]), linear_colour(palette[2])});
  return score;
}

Score default_score() { return load_score(builtin::firework_score_json()); }

}  // namespace kelvo::game::shahrdari
