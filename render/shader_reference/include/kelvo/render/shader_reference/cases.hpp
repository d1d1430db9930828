#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::render::shader_reference {

// One function (or composition) of the shader library: the kernel named
// `name` in the shader check maps inputs[i] to an output that must lie within
// `tolerance * max(1, |expected|)` of expected[i], component by component.
// Hue outputs (`circular`) are compared on the unit circle of turns.
struct ReferenceCase {
  std::string name;
  float tolerance = 0;
  bool circular = false;
  std::vector<Vec4> inputs;
  std::vector<Vec4> expected;
};

// Random inputs per case after its fixed table rows.
inline constexpr int kRandomInputs = 10000;

// Seeded linear congruential generator: the same inputs on every machine.
class ReferenceRandom {
 public:
  explicit ReferenceRandom(std::uint32_t seed) : state_(seed) {}
  float unit() {  // [0, 1)
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<float>(static_cast<double>(state_ >> 8) / 16777216.0);
  }
  float in(float lo, float hi) { return lo + (hi - lo) * unit(); }

 private:
  std::uint32_t state_;
};

// A case from its table rows, then kRandomInputs inputs drawn from `seed`,
// each evaluated by the reference.
ReferenceCase make_reference_case(std::string name, float tolerance, std::vector<Vec4> table, std::uint32_t seed,
                                  const std::function<Vec4(ReferenceRandom&)>& generate,
                                  const std::function<Vec4(Vec4)>& evaluate, bool circular = false);

// Every case: its table rows first, then kRandomInputs seeded random inputs.
std::vector<ReferenceCase> reference_cases();

// The cases as JSON: {"cases": [{"name", "tolerance", "circular", "inputs",
// "expected"}]} with f32 values printed to round-trip exactly.
std::string reference_cases_json(const std::vector<ReferenceCase>& cases);

}  // namespace kelvo::render::shader_reference
