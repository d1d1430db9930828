#pragma once
// Conditions of @if, @elif and @else: one expression of definition names,
// true, false, !, &&, || and parentheses, and the chain that ties an @elif or
// @else to the @if before it at the same level. An unset name is false.
//
// Cost: one pass over the condition's tokens; nothing is cached, as a
// condition is decided once per link.

#include <cstdint>
#include <map>
#include <string>

#include "fw/core/expected.hpp"
#include "kelvo/gpu_core/shader/preprocess_error.hpp"
#include "kelvo/gpu_core/shader/shader_def.hpp"
#include "parsed_module.hpp"

namespace kelvo::gpu_core::shader {

// Chain state of @if/@elif/@else at one nesting level.
struct Chain {
  bool open = false;
  bool taken = false;
};

// Decides one conditional element; updates the chain. Fails on a malformed
// condition or an @elif/@else without its @if.
fw::Expected<bool, PreprocessError> decide(const ParsedModule& m, const std::map<std::string, ShaderDefValue>& defs,
                                           ConditionKind kind, std::uint32_t first, std::uint32_t end, std::uint32_t at, Chain& chain);

}  // namespace kelvo::gpu_core::shader
