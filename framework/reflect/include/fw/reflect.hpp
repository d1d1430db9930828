#pragma once
// Umbrella header of fw_reflect.

#include "fw/reflect/dynamic_value.hpp"
#include "fw/reflect/math_types.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/reflect/type_info.hpp"
#include "fw/reflect/type_registry.hpp"
