#pragma once
// Why a builder, setter or parameter check refused its input. A refusal
// leaves the record exactly as it was. Values that would otherwise only
// fail deep inside a later step (a negative skin reaching the box
// loosening, a NaN density spreading through an island's contacts) are
// caught here, where the caller can still say which field was wrong.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "fw/core/expected.hpp"
#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

enum class PhysicsErrorKind : std::uint8_t {
  // A number outside its range: `field` names it, `value` holds it.
  InvalidValue,
  // A parent body handle that does not resolve; `parent` holds it. Pass a
  // handle returned by RigidBodySet::insert whose body is still in the set.
  ParentNotFound,
};

struct PhysicsError {
  PhysicsErrorKind kind = PhysicsErrorKind::InvalidValue;
  // The field's name as the record spells it ("contact_skin", "density").
  std::string field;
  float value = 0.f;
  // What the field accepts ("finite and non-negative", "finite and positive").
  std::string expected;
  RigidBodyHandle parent;

  friend bool operator==(const PhysicsError&, const PhysicsError&) = default;
};

// "contact_skin must be finite and non-negative, got -1" or
// "Parent rigid body not found. (handle 3, generation 1)".
std::string to_string(const PhysicsError& e);
std::ostream& operator<<(std::ostream& os, const PhysicsError& e);

using PhysicsResult = fw::Expected<void, PhysicsError>;

// The checks every builder, setter and parameter validation shares.
// NaN and infinities never pass.
PhysicsResult check_non_negative(const char* field, float value);
PhysicsResult check_positive(const char* field, float value);
// Finite, any sign (gravity scale, dominance-like settings).
PhysicsResult check_finite(const char* field, float value);

}  // namespace kelvo::physics
