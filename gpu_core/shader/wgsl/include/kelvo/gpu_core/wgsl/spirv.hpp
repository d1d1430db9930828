#pragma once
// SPIR-V output for a validated module: SPIR-V 1.3 for the Vulkan 1.1
// environment, one OpEntryPoint per WGSL entry point.
//
//   auto words = wgsl::to_spirv(module, {});
//   vkCreateShaderModule(... words->data(), words->size() * 4 ...);
//
// Buffers become Block-decorated structures (a non-structure buffer type is
// wrapped in a one-member structure) with Offset, ArrayStride and
// MatrixStride from the WGSL layout; read-only storage is NonWritable.
// Inside uniform buffers a structure's matCx2<f32> member becomes C vec2
// members at the same offsets (Vulkan's extended layout), rebuilt on reads;
// a module validated for a device with the standard uniform layout keeps it
// a matrix of column stride 8, so pointers to it can be passed.
// Functions taking pointers into module-scope memory are written once per
// variable and access pattern their callers pass (SPIR-V without variable
// pointers passes only whole variables), taking the run-time indices.
// Indices into arrays, matrices and vectors that are not constant are
// clamped to the last element (runtime-sized arrays through OpArrayLength),
// and texture loads and stores clamp coordinates, layers, levels and sample
// indices, so no access leaves its resource.
//
// Failure: a Generation diagnostic for what this writer does not express
// (it names the construct), a Validation diagnostic for pipeline constants
// that name no override or do not fit it; never a crash. A module without entry points
// is written with the Linkage capability and its functions exported, which
// validates in the universal (not the Vulkan) environment.
// Cost: linear in the module.

#include <cstdint>
#include <string>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/gpu_core/wgsl/module.hpp"
#include "kelvo/gpu_core/wgsl/overrides.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"

namespace kelvo::gpu_core::wgsl {

struct SpirvOptions {
  // Clamp non-constant indices and texture coordinates (WGSL's robustness
  // rule). Off only for measurements.
  bool bounds_checks = true;
  // The pipeline's override values (see overrides.hpp). Overrides are
  // written as specialization constants holding these values; the lengths
  // of override-sized arrays and override-dependent workgroup sizes are
  // fixed by them.
  PipelineConstants constants;
  // Write only this entry point (by its WGSL name); empty writes them all.
  // A name that is no entry point is a Generation diagnostic.
  std::string entry_point;
};

fw::Expected<std::vector<std::uint32_t>, Diagnostic> to_spirv(const Module& module, const SpirvOptions& options);

}  // namespace kelvo::gpu_core::wgsl
