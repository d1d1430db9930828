#pragma once
// Render-world component of a camera view: the dynamic offset of the view's
// Lights record in the lights' per-view uniform buffer. The light
// preparation gives it; the lit passes (the atmosphere's sky-view and
// aerial-view tables among them) bind the lights with it.

#include <cstdint>

namespace kelvo::lit_renderer {

struct ViewLightsUniformOffset {
  std::uint32_t offset = 0;
};

}  // namespace kelvo::lit_renderer
