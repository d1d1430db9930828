// A bounded, deterministic fuzz loop over the hair package reader: mutated
// small documents and mutated slices of the built-in document must read or
// fail cleanly (ASan and UBSan watch), and a failure must carry a position
// inside the text.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/digitaltwin/hair/hair_package.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

struct Rng {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : next() % n; }
};

const char* const TOKENS[] = {"{",    "}",    "[",       "]",      ",",     ":",      "\"",   "\\",  "null",
                               "true", "-0",   "1e999",   "1.5",    "-1",    "4294967296", "18446744073709551616",
                               "\"guide\": ", "\"tangent\": [1,0,0,1]", "\\u0000", "\\ud800", "\xff", "\x01",
                               "[[[[[[[[", "]]]]]]]]", "{\"a\":{\"b\":["};

std::string mutate(std::string text, Rng& rng) {
  const int edits = 1 + static_cast<int>(rng.below(4));
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = rng.below(text.size() + 1);
    switch (rng.below(5)) {
      case 0:  // flip a byte
        if (!text.empty()) text[at % text.size()] = static_cast<char>(rng.next());
        break;
      case 1:  // delete a run
        text.erase(at, rng.below(8));
        break;
      case 2:  // insert a token
        text.insert(at, TOKENS[rng.below(std::size(TOKENS))]);
        break;
      case 3:  // duplicate a run
        if (at < text.size()) text.insert(at, text.substr(at, rng.below(40)));
        break;
      default:  // truncate
        text.resize(at);
        break;
    }
  }
  return text;
}

void check(const std::string& text) {
  auto read = HairPackage::from_json(text);
  if (!read) {
    EXPECT_GE(read.error().line, 1u);
    EXPECT_GE(read.error().column, 1u);
    EXPECT_FALSE(read.error().message.empty());
  } else {
    (void)first_consistency_failure(*read);
  }
}

TEST(HairPackageFuzz, mutated_small_documents_read_or_fail_cleanly) {
  const std::string seed =
      "{\"version\": 1, \"asset\": \"short01\", \"revision\": 3, \"x\": [1, {\"y\": null}],"
      " \"scalp\": {\"vertices\": [{\"position\": [0, 1, 0], \"normal\": [0, 1, 0], \"uv\": [0.5, 0.5]}],"
      " \"indices\": [0, 0, 0]},"
      " \"groups\": {\"side\": {\"vertices\": [[[1, 2, 3], [0, 0, 1], [1, 1], [1, 0, 0, 1], 0, 0.5]],"
      " \"indices\": [0, 0, 0], \"cards\": [[0, 0, 1, 0, 3]], \"card_count\": 1}},"
      " \"definitions\": {\"side\": {\"root_region\": \"t\", \"stiffness\": 1, \"damping\": 1,"
      " \"gravity_response\": 1, \"wind_response\": 1, \"collision_radius\": 1, \"simulation_density\": 1,"
      " \"visual_density\": 1}},"
      " \"guides\": [{\"group\": \"side\", \"points\": [[0, 0, 0], [0, 1, 0], [0, 2, 0]], \"source_component\": 0}]}\r\n";
  ASSERT_TRUE(HairPackage::from_json(seed));
  Rng rng{0x5eed};
  int read_ok = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = mutate(seed, rng);
    if (HairPackage::from_json(text)) ++read_ok;
    check(text);
  }
  // Some mutations (inside texts and numbers) keep the document valid.
  EXPECT_GT(read_ok, 0);
}

TEST(HairPackageFuzz, mutated_builtin_slices_read_or_fail_cleanly) {
  const std::string full(builtin_hair_package_text());
  Rng rng{0xc0ffee};
  for (int i = 0; i < 300; ++i) {
    // A window of the document keeps each run fast while reaching every part of it.
    const std::size_t start = rng.below(full.size());
    std::string text = full.substr(start, 4096);
    check(mutate(text, rng));
  }
  for (int i = 0; i < 4; ++i) check(mutate(full, rng));
}

TEST(HairPackageFuzz, mutated_scalp_chart_documents_read_or_fail_cleanly) {
  const std::string chart =
      "{\"pivot_m\": [0, 1, 0], \"head_radius_m\": 0.07, \"rows\": 2, \"columns\": 2, \"polar_max\": 2,"
      " \"radial_tenth_mm\": [1000, 1000, 900, 900]}";
  const std::string seed = "{\"male\": " + chart + ", \"female\": " + chart + "}\r\n";
  Rng rng{42};
  for (int i = 0; i < 5000; ++i) {
    auto read = read_scalp_charts(mutate(seed, rng));
    if (!read) {
      EXPECT_GE(read.error().line, 1u);
    }
  }
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
