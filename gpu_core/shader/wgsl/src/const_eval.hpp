#pragma once
// Shared pieces of constant evaluation (const_eval*.cpp): the rules that
// make a computed scalar a value of its type, and the evaluators of the
// built-in function families behind fold_builtin.
//
// Values are held wide: every integer as int64, every float as double
// (f32 and f16 values exactly representable in their type). A computation
// works on the wide values and `fit` then rounds the result to its type and
// refuses what the type cannot hold, so an error names the call.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "checker.hpp"

namespace kelvo::gpu_core::wgsl::const_eval {

inline bool is_float_kind(TypeKind k) { return k == TypeKind::F32 || k == TypeKind::F16 || k == TypeKind::AbstractFloat; }

// The nearest f16 value (ties to even); overflow gives an infinity.
double round_to_f16(double v);

// Makes `s` a value of its kind: integers must fit (an error otherwise);
// floats are rounded to f32 or f16 and must be finite and in range.
Scalar fit(Scalar s, Span span);

// The arguments of one built-in call, with component access that splats a
// scalar argument over the result's components.
struct Call {
  const std::string& name;
  const std::vector<const ConstValue*>& args;
  const Type* result;
  Span span;
  TypeTable& t;

  const Scalar& part(std::size_t arg, std::size_t k) const {
    const auto& p = args[arg]->parts;
    return p[p.size() == 1 ? 0 : k];
  }
  std::size_t size(std::size_t arg) const { return args[arg]->parts.size(); }
  [[noreturn]] void error(const std::string& what) const { invalid("'" + name + "' " + what, span); }
};

// Each family returns nullopt for a name it does not evaluate.
std::optional<ConstValue> numeric_builtin(const Call& c);   // const_eval_numeric.cpp
std::optional<ConstValue> bits_builtin(const Call& c);      // const_eval_bits.cpp
std::optional<ConstValue> geometry_builtin(const Call& c);  // const_eval_geometry.cpp

}  // namespace kelvo::gpu_core::wgsl::const_eval
