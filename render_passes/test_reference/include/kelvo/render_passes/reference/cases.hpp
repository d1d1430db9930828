#pragma once
// The seeded table the shader check runs through the core passes' shader
// functions on the CPU: per case, fixed rows then random inputs, and the
// models' expected outputs. Case names are the kernels' names in the check.

#include <vector>

#include "kelvo/render/shader_reference/cases.hpp"
#include "kelvo/render_passes/reference/tonemapping_model.hpp"

namespace kelvo::render_passes::reference {

// The grading every graded case uses (the check writes the same record as a
// WGSL constant): every section different, white balance, hue, exposure.
GpuColorGrading check_grading();

std::vector<render::shader_reference::ReferenceCase> core_pipeline_cases();

}  // namespace kelvo::render_passes::reference
