#pragma once
// One shader source compiled into the program: its path below the embedding
// folder ("volmar_render/view.wesl") and its text.

#include <string_view>

namespace kelvo::render {

struct EmbeddedShader {
  std::string_view path;
  std::string_view text;
};

}  // namespace kelvo::render
