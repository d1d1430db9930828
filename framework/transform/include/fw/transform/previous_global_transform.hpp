#pragma once
// A mesh's world transform of the previous frame, kept by the material
// prepass at the start of every frame for motion vectors. Copied only when
// the mesh's GlobalTransform changed since the last copy, so the component
// of a static mesh is never marked changed.

#include "fw/math/affine3a.hpp"
#include "fw/reflect/reflect.hpp"

namespace fw {

struct PreviousGlobalTransform {
  Affine3A value{};
};
FW_REFLECT_TUPLE_STRUCT(PreviousGlobalTransform, "fw::PreviousGlobalTransform", value);

}  // namespace fw
