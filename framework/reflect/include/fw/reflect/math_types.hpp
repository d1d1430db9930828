#pragma once
// Reflection of the math types (their paths are fixed in fw_math).

#include "fw/math/affine3a.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/math/isometry3.hpp"
#include "fw/math/mat3.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "fw/reflect/reflect.hpp"

namespace fw {

FW_REFLECT_STRUCT_FIELDS(Vec2, x, y);
FW_REFLECT_STRUCT_FIELDS(Vec3, x, y, z);
FW_REFLECT_STRUCT_FIELDS(Vec3A, x, y, z);
FW_REFLECT_STRUCT_FIELDS(Vec4, x, y, z, w);
FW_REFLECT_STRUCT_FIELDS(Quat, x, y, z, w);
FW_REFLECT_STRUCT_FIELDS(Mat3, x_axis, y_axis, z_axis);
FW_REFLECT_STRUCT_FIELDS(Mat3A, x_axis, y_axis, z_axis);
FW_REFLECT_STRUCT_FIELDS(Mat4, x_axis, y_axis, z_axis, w_axis);
FW_REFLECT_STRUCT_FIELDS(Affine3A, matrix3, translation);
// Texel sizes and counts in settings records.
FW_TYPE_PATH(UVec2, "fw::math::UVec2")
FW_REFLECT_STRUCT_FIELDS(UVec2, x, y);
FW_TYPE_PATH(UVec3, "fw::math::UVec3")
FW_REFLECT_STRUCT_FIELDS(UVec3, x, y, z);
FW_REFLECT_STRUCT_FIELDS(Isometry3, rotation, translation);

}  // namespace fw
