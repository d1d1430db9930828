#pragma once
// Render-world resource: the image of the split-sum DFG lookup table the
// lit shaders sample (bindings 37 and 38 of the mesh view group). The lit
// renderer's plugin loads it; until it is prepared the view groups bind the
// 2D fallback image instead.

#include "fw/asset/handle.hpp"
#include "fw/scene/image.hpp"

namespace kelvo::lit_renderer {

struct DfgLut {
  fw::Handle<fw::Image> handle;
};

}  // namespace kelvo::lit_renderer
