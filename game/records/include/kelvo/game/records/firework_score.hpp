#pragma once
// The town hall's firework score: tower and pads, show window, palettes and
// the timed shells of one round and of the finale. No value is checked: an
// index out of range or cues out of order are read as they stand.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fw/color/color.hpp"
#include "fw/core/expected.hpp"
#include "kelvo/game/json/record.hpp"
#include "kelvo/game/records/vectors.hpp"

namespace kelvo::game::shahrdari {

// One shell, written as an eight-element array only. The town hall names
// the parameters; the record fixes their order and types.
struct Cue {
  std::uint32_t time_ms = 0;  // from the round's start (cues) or showStart (finale)
  std::uint64_t pad = 0;      // index into Score::pads
  float param_a = 0.0f;
  float param_b = 0.0f;
  std::uint32_t param_c = 0;
  float param_d = 0.0f;
  std::uint8_t kind = 0;
  std::uint64_t palette = 0;  // index into Score::palettes
  friend bool operator==(const Cue&, const Cue&) = default;
};

struct Score {
  Vec3 tower{};
  std::uint32_t show_start_ms = 0;  // after midnight
  std::uint32_t show_end_ms = 0;    // after midnight
  std::uint32_t cycle_ms = 0;
  std::uint32_t repeat_until_ms = 0;  // after showStart
  float visibility_range = 0.0f;
  std::vector<Vec2> pads;
  // Three colour texts each, kept as written ("#rrggbb" in the built-in).
  std::vector<std::array<std::string, 3>> palettes;
  std::vector<Cue> cues;
  std::vector<Cue> finale;
  // The palettes as linear colours, filled by the town hall when it loads
  // the score; not part of the JSON, so empty after read_score.
  std::vector<std::array<fw::LinearRgba, 3>> linear_palettes;
  friend bool operator==(const Score&, const Score&) = default;
};

// The whole text must be the one score followed only by whitespace.
fw::Expected<Score, json::Error> read_score(std::string_view text);

}  // namespace kelvo::game::shahrdari

namespace kelvo::game::json {

template <>
struct RecordTraits<shahrdari::Cue> {
  using T = shahrdari::Cue;
  static constexpr std::string_view name = "Cue";
  static constexpr RecordForm form = RecordForm::Tuple;
  static constexpr auto fields =
      std::make_tuple(element(&T::time_ms), element(&T::pad), element(&T::param_a), element(&T::param_b),
                      element(&T::param_c), element(&T::param_d), element(&T::kind), element(&T::palette));
};

template <>
struct RecordTraits<shahrdari::Score> {
  using T = shahrdari::Score;
  static constexpr std::string_view name = "Score";
  static constexpr auto fields = std::make_tuple(
      required("tower", &T::tower), required("showStart", &T::show_start_ms), required("showEnd", &T::show_end_ms),
      required("cycle", &T::cycle_ms), required("repeatUntil", &T::repeat_until_ms),
      required("visibilityRange", &T::visibility_range), required("pads", &T::pads),
      required("palettes", &T::palettes), required("cues", &T::cues), required("finale", &T::finale));
};

}  // namespace kelvo::game::json
