#pragma once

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

// Every case: its table rows first, then kRandomInputs seeded random inputs.
std::vector<ReferenceCase> reference_cases();

// The cases as JSON: {"cases": [{"name", "tolerance", "circular", "inputs",
// "expected"}]} with f32 values printed to round-trip exactly.
std::string reference_cases_json(const std::vector<ReferenceCase>& cases);

}  // namespace kelvo::render::shader_reference
