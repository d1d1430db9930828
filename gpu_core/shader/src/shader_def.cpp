/*
 * Turns a shader definition into a condition result or WGSL text, reading only the field its kind
 * selects: signed -3 gives `-3i`, unsigned 4 gives `4u`.
 */
#include "kelvo/gpu_core/shader/shader_def.hpp"

namespace kelvo::gpu_core::shader {

bool ShaderDefValue::truthy() const {
  switch (kind) {
    case Kind::Bool: return b;
    case Kind::Int: return i != 0;
    case Kind::UInt: return u != 0;
  }
  return false;
}

std::string ShaderDefValue::wgsl_literal() const {
  switch (kind) {
    case Kind::Bool: return b ? "true" : "false";
    case Kind::Int: return std::to_string(i) + "i";
    case Kind::UInt: return std::to_string(u) + "u";
  }
  return "false";
}

}  // namespace kelvo::gpu_core::shader
