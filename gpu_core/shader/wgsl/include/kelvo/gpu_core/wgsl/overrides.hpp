#pragma once
// The values a module's overrides take in one pipeline: the pipeline's
// constants (keyed by the override's @id number or its name), else the
// override's initialiser evaluated with the other overrides' values.
//
//   auto values = wgsl::resolve_overrides(module, {{"block_size", 64}}, true);
//   if (!values) refuse(values.error());
//
// A constant converts to the override's type the way pipeline constants
// do: bool is "not zero"; integers drop their fraction and must fit; floats
// must be finite and fit. Failure: a Validation diagnostic for a key that
// names no override, a value that does not fit, an initialiser whose
// evaluation fails (overflow, division by zero) and, with `require_all`, an
// override left without a value.
// Cost: linear in the overrides and their initialisers.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/gpu_core/wgsl/module.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"

namespace kelvo::gpu_core::wgsl {

using PipelineConstants = std::vector<std::pair<std::string, double>>;  // a later pair of one key wins

// One entry per module global; set for overrides that have a value.
using OverrideValues = std::vector<std::optional<ConstValue>>;

fw::Expected<OverrideValues, Diagnostic> resolve_overrides(const Module& module, const PipelineConstants& constants,
                                                           bool require_all);

// The overrides (indexes into the module's globals, sorted) an entry point
// needs values of: those its body and callees read, those its workgroup
// size and the lengths of its workgroup arrays name.
std::vector<std::uint32_t> overrides_used(const Module& module, const Function& entry);

// Checks that every override the entry point needs has a value in `values`
// (from resolve_overrides): an override without initialiser that the
// pipeline does not give, read directly or through another override's
// initialiser, refuses the pipeline with a Validation diagnostic naming it.
fw::Expected<void, Diagnostic> require_entry_overrides(const Module& module, const Function& entry,
                                                       const OverrideValues& values);

// The value of an override expression (a constant, an override, or
// operations on them) with these override values; nullopt when an override
// it needs has none.
fw::Expected<std::optional<ConstValue>, Diagnostic> evaluate_override_expression(const Module& module, ExprId expr,
                                                                                const OverrideValues& values);

// An entry point's workgroup size with these override values; sizes that
// need an override without a value stay at the validated defaults.
fw::Expected<std::array<std::uint32_t, 3>, Diagnostic> workgroup_size(const Module& module, const Function& entry,
                                                                      const OverrideValues& values);

}  // namespace kelvo::gpu_core::wgsl
