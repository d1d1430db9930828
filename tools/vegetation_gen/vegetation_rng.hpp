#pragma once
// The vegetation generators' random numbers: a 64-bit linear congruential
// generator, the high bits taken. Deterministic across hosts; the tables
// and the atlas depend on its exact sequence.

#include <cstdint>

namespace kelvo::tools::vegetation {

struct Rng {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
  double unit() { return static_cast<double>(next()) / 2147483648.0; }  // [0, 1)
  std::int32_t range(std::int32_t lo, std::int32_t hi) {  // inclusive
    return lo + static_cast<std::int32_t>(next() % static_cast<std::uint32_t>(hi - lo + 1));
  }
};

}  // namespace kelvo::tools::vegetation
