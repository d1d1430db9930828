#pragma once
// The reflected forms of the colour types. `Color` reflects as a whole value:
// the framework's reflection has no data-carrying variants, so a dynamic
// copy of it is an opaque copy; the four spaces reflect field by field.

#include "fw/color/color.hpp"
#include "fw/reflect/reflect.hpp"

namespace fw {
FW_REFLECT_OPAQUE(Color, "volmar_color::color::Color");
FW_REFLECT_STRUCT(LinearRgba, "volmar_color::linear_rgba::LinearRgba", red, green, blue, alpha);
FW_REFLECT_STRUCT(Srgba, "volmar_color::srgba::Srgba", red, green, blue, alpha);
FW_REFLECT_STRUCT(Hsla, "volmar_color::hsla::Hsla", hue, saturation, lightness, alpha);
FW_REFLECT_STRUCT(Oklaba, "volmar_color::oklaba::Oklaba", lightness, a, b, alpha);
}  // namespace fw
