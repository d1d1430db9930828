#pragma once
// A preprocessing failure with the place it was found: module file, 1-based
// line and column (in bytes).

#include <cstdint>
#include <string>

namespace kelvo::gpu_core::shader {

struct PreprocessError {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string message;
  // Set when the failure is a module that is not registered (yet): the
  // module path ("package::a::b"). A caller that registers modules as they
  // arrive can wait and link again instead of reporting a broken shader.
  std::string missing_module;

  // "lighting/shadows.wesl:12:5: error: module 'package::x' not found"
  std::string text() const {
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message;
  }
};

}  // namespace kelvo::gpu_core::shader
