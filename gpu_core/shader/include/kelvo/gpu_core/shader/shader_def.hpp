#pragma once
// Shader definitions: named booleans, signed and unsigned integers given to
// the preprocessor. They drive @if conditions and are visible to the code as
// constants of the virtual module `constants`.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::gpu_core::shader {

struct ShaderDefValue {
  enum class Kind : std::uint8_t { Bool, Int, UInt };
  Kind kind = Kind::Bool;
  bool b = false;
  std::int32_t i = 0;
  std::uint32_t u = 0;

  static ShaderDefValue boolean(bool v) { return {Kind::Bool, v, 0, 0}; }
  static ShaderDefValue int32(std::int32_t v) { return {Kind::Int, false, v, 0}; }
  static ShaderDefValue uint32(std::uint32_t v) { return {Kind::UInt, false, 0, v}; }

  // Truth in an @if condition: a boolean's value, an integer's non-zero-ness.
  bool truthy() const;
  // The WGSL literal the definition becomes: "true", "-3i", "7u".
  std::string wgsl_literal() const;
  friend bool operator==(const ShaderDefValue&, const ShaderDefValue&) = default;
};

struct ShaderDef {
  std::string name;
  ShaderDefValue value;
};

// Definitions in the caller's order; a later entry of a name replaces an
// earlier one.
using ShaderDefs = std::vector<ShaderDef>;

}  // namespace kelvo::gpu_core::shader
