#pragma once
// Umbrella header of fw_math.

#include "fw/math/aabb3d.hpp"
#include "fw/math/affine3a.hpp"
#include "fw/math/float.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/math/isometry3.hpp"
#include "fw/math/mat2.hpp"
#include "fw/math/mat3.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/plane3d.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/ray3d.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
