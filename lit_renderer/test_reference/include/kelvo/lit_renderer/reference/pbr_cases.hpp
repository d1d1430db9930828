#pragma once
// The lit shader library's reference cases: for each function (or
// composition) a kernel name, its table rows then seeded random inputs, and
// the C++ port's outputs, for the shader check to run the WGSL functions on
// the CPU (wgsl_reflect's interpreter) and compare. u32 values travel as two
// 16-bit halves in f32 lanes, exact in both directions.

#include <vector>

#include "kelvo/render/shader_reference/cases.hpp"

namespace kelvo::lit_renderer::reference {

std::vector<render::shader_reference::ReferenceCase> pbr_reference_cases();

}  // namespace kelvo::lit_renderer::reference
