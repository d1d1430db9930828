#pragma once
// Render-world resource: the lit renderer's spatio-temporal blue-noise image
// (a 2-D texture array, or the 1 x 1 placeholder the lit renderer's plugin
// makes). The screen-space reflections pass reads it as its noise; with the
// placeholder the pass falls back to a hash.

#include "fw/asset/handle.hpp"
#include "fw/scene/image.hpp"

namespace kelvo::lit_renderer {

struct BlueNoiseTexture {
  fw::Handle<fw::Image> handle;
};

}  // namespace kelvo::lit_renderer
