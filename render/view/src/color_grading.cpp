/*
 * Exact float comparisons decide whether colour grading is untouched; a NaN in any compared field
 * makes the answer false.
 */
#include "kelvo/render/view/color_grading.hpp"

namespace kelvo::render {

bool is_neutral(const ColorGradingSection& s) noexcept {
  return s.saturation == 1.0f && s.contrast == 1.0f && s.gamma == 1.0f && s.gain == 1.0f && s.lift == 0.0f;
}

bool is_default(const ColorGrading& g) noexcept {
  // Global defaults come from the type itself and follow its initialisers; the sections are tested
  // against the literals in is_neutral, which do not.
  const ColorGradingGlobal d;
  const ColorGradingGlobal& x = g.global;
  return x.exposure == d.exposure && x.temperature == d.temperature && x.tint == d.tint && x.hue == d.hue &&
         x.post_saturation == d.post_saturation && x.midtones_range.start == d.midtones_range.start &&
         x.midtones_range.end == d.midtones_range.end && is_neutral(g.shadows) && is_neutral(g.midtones) &&
         is_neutral(g.highlights);
}

}  // namespace kelvo::render
