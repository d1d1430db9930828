#pragma once
// The tokens of one item that survive its inner conditions (on struct
// members, parameters and statements); the item's own condition was decided
// before. A leading conditional attribute is dropped.
//
// Cost: one pass over the item's tokens, plus one over each condition.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/gpu_core/shader/preprocess_error.hpp"
#include "kelvo/gpu_core/shader/shader_def.hpp"
#include "parsed_module.hpp"

namespace kelvo::gpu_core::shader {

// Token indices into m, in order. For each kept conditional element,
// `markers` gets (its first token after the condition, one past its end), so
// the scope builder can give the element a scope of its own.
fw::Expected<std::vector<std::uint32_t>, PreprocessError> kept_tokens(const ParsedModule& m, const Item& item,
                                                                      const std::map<std::string, ShaderDefValue>& defs,
                                                                      std::vector<std::pair<std::uint32_t, std::uint32_t>>& markers);

}  // namespace kelvo::gpu_core::shader
