#pragma once
// The one shader path of every back end: WGSL text to a validated module
// and its reflection, checked against a device's features and limits.
// Back ends that need machine code translate `ShaderModuleInfo::module`
// further (wgsl::to_spirv for Vulkan).
//
// Failure: a ShaderModule error of one of the five kinds; parse and
// validation errors carry the line and column of the offending text.
// Cost: linear in the source (about a millisecond for a few thousand lines).

#include <string>

#include "fw/core/expected.hpp"
#include "kelvo/gpu_core/backend.hpp"
#include "kelvo/gpu_core/error.hpp"
#include "kelvo/gpu_core/types.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"

namespace kelvo::gpu_core {

wgsl::DeviceCaps shader_caps(const Features& features, const Limits& limits);

fw::Expected<ShaderModuleInfo, CoreError> translate_shader(const std::string& wgsl, const Features& features,
                                                           const Limits& limits);

}  // namespace kelvo::gpu_core
