#pragma once
// Reflection of the core module's value types that components carry.

#include "fw/core/uuid.hpp"
#include "fw/reflect/reflect.hpp"

namespace fw {

// Sixteen bytes with no parts of their own: whole.
FW_REFLECT_OPAQUE(Uuid, "fw::Uuid");

}  // namespace fw
