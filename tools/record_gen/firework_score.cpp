// The firework score. Part of the record generator (see main.cpp):
// every byte follows from a fixed seed.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "city_assets.hpp"
#include "record_gen.hpp"

namespace record_gen {
namespace {

// show window, pads, palettes, the first four and the last cue, the
// finale's first and last cue, the kind counts and the value ranges are
// the show's; the other cues are invented here within those ranges.

constexpr std::size_t SCORE_BYTES = 4893;

// Builds the firework score as JSON text of exactly SCORE_BYTES bytes, from fixed cues at the ends
// and randomly drawn cues between them. make_score deals out the kinds, draws the free cues,
// forces some range ends, then nudges x and z values until the rendered length fits. Only then are
// the rows checked, and a failure ends the process instead of returning text. One Rng is passed by
// reference through all draws, so adding, removing or reordering a draw changes everything drawn
// after it. CueRow holds one row in the column order that is printed.
struct CueRow {
  std::int64_t time, pad, a, b, c, d, kind, palette;
};

// Cues refer to pads by index; the limit 10 is repeated as a literal in free_cues and
// check_score_rows.
constexpr std::array<std::array<std::int64_t, 2>, 11> SCORE_PADS{{
    {-20, -23}, {-12, -49}, {39, -34}, {41, -4}, {66, -21}, {-26, 4}, {18, -17}, {-36, -37}, {8, 14}, {26, -53},
    {54, 10},
}};
// Each palette is ready-made JSON, pasted in unescaped.
constexpr const char* SCORE_PALETTES[] = {
    R"(["#ffb849", "#ffe4a1", "#ff6130"])", R"(["#ff4278", "#ffb8d4", "#fc6e36"])",
    R"(["#47e3ff", "#9d87ff", "#d0f8ff"])", R"(["#63ffd4", "#bfff7d", "#55aaff"])",
    R"(["#a76aff", "#f285ff", "#ffcf74"])", R"(["#ffe2a0", "#fff4d8", "#6db9ff"])",
};
// Value ranges of the shell parameters: burst x and z, height, radius.
constexpr std::int64_t CUE_X_MIN = -86, CUE_X_MAX = 99, CUE_Z_MIN = -83, CUE_Z_MAX = 51;
// Free cues draw heights up to 263 and radii from 24 to 81, so 264, 23 and 82 come only from the
// fixed cues.
constexpr std::int64_t CUE_HEIGHT_MIN = 115, CUE_HEIGHT_MAX = 264, CUE_RADIUS_MIN = 23, CUE_RADIUS_MAX = 82;
// The sum is 77: four opening cues, 72 free ones and the last.
constexpr std::array<std::int64_t, 5> CUE_KIND_COUNTS{16, 15, 13, 15, 18};
// The sum is 30: 28 free cues and the two fixed ends.
constexpr std::array<std::int64_t, 5> FINALE_KIND_COUNTS{6, 7, 4, 5, 8};

std::string render_score(const std::vector<CueRow>& cues, const std::vector<CueRow>& finale) {
  std::string s = "{\n  \"tower\": [-29.9, 21.53, -8],\n  \"showStart\": 82800000,\n  \"showEnd\": 84600000,\n"
                  "  \"cycle\": 48000,\n  \"repeatUntil\": 1780000,\n  \"visibilityRange\": 6500,\n  \"pads\": [\n";
  for (std::size_t i = 0; i < SCORE_PADS.size(); ++i) {
    s += "    [" + std::to_string(SCORE_PADS[i][0]) + ", " + std::to_string(SCORE_PADS[i][1]) + "]" +
         (i + 1 < SCORE_PADS.size() ? ",\n" : "\n");
  }
  s += "  ],\n  \"palettes\": [\n";
  for (std::size_t i = 0; i < std::size(SCORE_PALETTES); ++i) {
    s += std::string("    ") + SCORE_PALETTES[i] + (i + 1 < std::size(SCORE_PALETTES) ? ",\n" : "\n");
  }
  auto rows = [&](const std::vector<CueRow>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const CueRow& c = list[i];
      s += "    [" + std::to_string(c.time) + ", " + std::to_string(c.pad) + ", " + std::to_string(c.a) + ", " +
           std::to_string(c.b) + ", " + std::to_string(c.c) + ", " + std::to_string(c.d) + ", " +
           std::to_string(c.kind) + ", " + std::to_string(c.palette) + "]" + (i + 1 < list.size() ? ",\n" : "\n");
    }
  };
  s += "  ],\n  \"cues\": [\n";
  rows(cues);
  s += "  ],\n  \"finale\": [\n";
  rows(finale);
  s += "  ]\n}\n";
  return s;
}

[[noreturn]] void score_failed(const std::string& what) {
  std::fprintf(stderr, "firework score: %s\n", what.c_str());
  std::exit(1);
}

// The kinds still to hand out once the fixed cues have taken theirs, in a
// shuffled order.
std::vector<std::int64_t> free_kinds(std::array<std::int64_t, 5> counts, const std::vector<CueRow>& fixed, Rng& rng) {
  // The fixed main cues use kinds 0, 1, 3, 1, 0, which leaves 14, 13, 13, 14, 18, or 72 in all. No
  // count may drop below zero, since the cast to size_t below would turn it into a huge length.
  for (const CueRow& c : fixed) --counts[static_cast<std::size_t>(c.kind)];
  std::vector<std::int64_t> kinds;
  for (std::size_t k = 0; k < counts.size(); ++k) kinds.insert(kinds.end(), static_cast<std::size_t>(counts[k]), static_cast<std::int64_t>(k));
  for (std::size_t i = kinds.size(); i > 1; --i) std::swap(kinds[i - 1], kinds[static_cast<std::size_t>(rng.range(0, static_cast<std::int64_t>(i) - 1))]);
  return kinds;
}

// `count` free cues strictly between the times `from` and `to`, evenly
// spread with a little jitter, ascending.
std::vector<CueRow> free_cues(std::int64_t from, std::int64_t to, std::size_t count, std::vector<std::int64_t> kinds,
                              Rng& rng) {
  std::vector<CueRow> rows;
  // Dividing by count + 1 keeps a gap at both ends: 45330 / 73 gives about 621 for the main cues.
  const double step = static_cast<double>(to - from) / static_cast<double>(count + 1);
  // With a quarter step of jitter (155 here) neighbours stay about half a step apart, so rounding
  // down to tens cannot merge or reorder them.
  const std::int64_t jitter = static_cast<std::int64_t>(step / 4.0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t t = from + static_cast<std::int64_t>(step * static_cast<double>(i + 1)) + rng.range(-jitter, jitter);
    // Braces evaluate left to right, which fixes the order of the draws. The kind is dealt, not
    // drawn, so `kinds` needs at least `count` entries.
    rows.push_back(CueRow{t / 10 * 10, rng.range(0, 10), rng.range(CUE_X_MIN, CUE_X_MAX), rng.range(CUE_Z_MIN, CUE_Z_MAX),
                          rng.range(CUE_HEIGHT_MIN, CUE_HEIGHT_MAX - 1), rng.range(CUE_RADIUS_MIN + 1, CUE_RADIUS_MAX - 1),
                          kinds[i], rng.range(0, 5)});
  }
  return rows;
}

void check_score_rows(const std::vector<CueRow>& cues, const std::vector<CueRow>& finale) {
  std::array<std::int64_t, 5> kinds{}, finale_kinds{};
  // The minima and maxima start outside the allowed ranges, so that real rows replace them.
  std::int64_t xmin = 1000, xmax = -1000, zmin = 1000, zmax = -1000, hmin = 1000, hmax = 0, rmin = 1000, rmax = 0;
  std::array<bool, 11> pads{};
  std::array<bool, 6> palettes{};
  for (const auto* list : {&cues, &finale}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const CueRow& c = (*list)[i];
      if (i > 0 && c.time <= (*list)[i - 1].time) score_failed("cue times do not ascend");
      // This has to come before the counting below, which uses these values as array indices.
      if (c.pad < 0 || c.pad > 10 || c.palette < 0 || c.palette > 5 || c.kind < 0 || c.kind > 4) score_failed("index out of range");
      (list == &cues ? kinds : finale_kinds)[static_cast<std::size_t>(c.kind)]++;
      pads[static_cast<std::size_t>(c.pad)] = palettes[static_cast<std::size_t>(c.palette)] = true;
      xmin = std::min(xmin, c.a), xmax = std::max(xmax, c.a), zmin = std::min(zmin, c.b), zmax = std::max(zmax, c.b);
      hmin = std::min(hmin, c.c), hmax = std::max(hmax, c.c), rmin = std::min(rmin, c.d), rmax = std::max(rmax, c.d);
    }
  }
  if (kinds != CUE_KIND_COUNTS || finale_kinds != FINALE_KIND_COUNTS) score_failed("kind counts");
  // The extremes must be hit exactly; merely staying inside the range fails.
  if (xmin != CUE_X_MIN || xmax != CUE_X_MAX || zmin != CUE_Z_MIN || zmax != CUE_Z_MAX) score_failed("x or z range");
  if (hmin != CUE_HEIGHT_MIN || hmax != CUE_HEIGHT_MAX || rmin != CUE_RADIUS_MIN || rmax != CUE_RADIUS_MAX)
    score_failed("height or radius range");
  for (bool b : pads) if (!b) score_failed("a pad is never used");
  for (bool b : palettes) if (!b) score_failed("a palette is never used");
  // Empty lists have already failed the kind counts, so front and back exist.
  if (cues.front().time != 0 || cues.back().time != 46530 || finale.front().time != 1780000 || finale.back().time != 1792300)
    score_failed("first or last times");
}

}  // namespace

std::string make_score() {
  Rng rng{0x6669726577ULL};
  const std::vector<CueRow> first{{0, 0, -31, -25, 151, 34, 0, 0}, {340, 9, 47, -67, 122, 23, 1, 2},
                                  {680, 5, -48, 16, 136, 31, 3, 1}, {1200, 2, 64, -43, 116, 25, 1, 3}};
  const CueRow last{46530, 0, -51, -29, 206, 50, 0, 5};
  const CueRow finale_first{1780000, 7, -65, -51, 137, 34, 3, 2};
  const CueRow finale_last{1792300, 6, 1, -22, 264, 82, 2, 0};

  std::vector<CueRow> fixed = first;
  fixed.push_back(last);
  // The shuffle finishes its draws before free_cues starts its own.
  std::vector<CueRow> middle = free_cues(1200, 46530, 72, free_kinds(CUE_KIND_COUNTS, fixed, rng), rng);
  std::vector<CueRow> finale_middle =
      free_cues(1780000, 1792300, 28, free_kinds(FINALE_KIND_COUNTS, {finale_first, finale_last}, rng), rng);
  // Anchors: the ends of the x, z and height ranges; never length-tuned.
  middle[10].a = CUE_X_MIN;
  middle[30].a = CUE_X_MAX;
  middle[20].b = CUE_Z_MIN;
  middle[40].b = CUE_Z_MAX;
  middle[50].c = CUE_HEIGHT_MIN;
  auto assemble = [&](std::vector<CueRow>& cues, std::vector<CueRow>& finale) {
    cues = first;
    cues.insert(cues.end(), middle.begin(), middle.end());
    cues.push_back(last);
    finale = {finale_first};
    finale.insert(finale.end(), finale_middle.begin(), finale_middle.end());
    finale.push_back(finale_last);
  };
  std::vector<CueRow> cues, finale;
  auto length = [&] {
    assemble(cues, finale);
    return static_cast<long long>(render_score(cues, finale).size());
  };
  // Reach the exact length one character at a time: x and z of the free
  // cues gain a digit or a sign, or lose one, staying in range.
  struct Tunable {
    // Points into middle or finale_middle, which must not be resized while tuning runs.
    std::int64_t* value;
    std::int64_t lo, hi;
  };
  std::vector<Tunable> tunable;
  for (std::size_t i = 0; i < middle.size(); ++i) {
    // Skips the anchored values, which check_score_rows needs unchanged.
    if (i != 10 && i != 30) tunable.push_back({&middle[i].a, CUE_X_MIN, CUE_X_MAX});
    if (i != 20 && i != 40) tunable.push_back({&middle[i].b, CUE_Z_MIN, CUE_Z_MAX});
  }
  for (CueRow& c : finale_middle) {
    tunable.push_back({&c.a, CUE_X_MIN, CUE_X_MAX});
    tunable.push_back({&c.b, CUE_Z_MIN, CUE_Z_MAX});
  }
  long long diff = static_cast<long long>(SCORE_BYTES) - length();
  // At most four passes; a length still off after that fails below.
  for (std::size_t k = 0; diff != 0 && k < 4 * tunable.size(); ++k) {
    const Tunable& t = tunable[k % tunable.size()];
    const std::int64_t v = *t.value;
    std::int64_t next = v;
    // Too short: 7 becomes 17, and a later pass makes it -17. Each accepted step changes the
    // length by exactly one, so it cannot overshoot.
    if (diff > 0) {
      if (v >= 0 && v <= 9) next = v + 10;
      else if (v >= 10 && v <= 99) next = -v;
    } else {
      // Too long: -17 becomes 17, then 7, and -5 becomes 5.
      if (v <= -10) next = -v;
      else if (v >= 10 && v <= 99) next = v % 10;
      else if (v < 0) next = -v;
    }
    // For z, -60 stays, because 60 exceeds 51.
    if (next == v || next < t.lo || next > t.hi) continue;
    *t.value = next;
    diff = static_cast<long long>(SCORE_BYTES) - length();
  }
  assemble(cues, finale);
  const std::string text = render_score(cues, finale);
  if (text.size() != SCORE_BYTES) score_failed("is " + std::to_string(text.size()) + " bytes");
  // Runs after tuning because that rewrites x and z.
  check_score_rows(cues, finale);
  return text;
}

}  // namespace record_gen
