/*
 * Turns refused input values and missing parent bodies into readable messages, and holds the range
 * checks that refuse such values. The checks share one helper, which packs the field name, the
 * value and the expected wording into an error; the text itself is built only when to_string or
 * the stream operator is called.
 */
#include "kelvo/physics/physics_error.hpp"

#include <cmath>
#include <ostream>

#include "fw/core/text.hpp"

namespace kelvo::physics {

std::string to_string(const PhysicsError& e) {
  switch (e.kind) {
    case PhysicsErrorKind::InvalidValue:
      {
      std::string out = e.field + " must be " + e.expected + ", got ";
      fw::write_float_display(out, e.value);
      return out;
    }
    case PhysicsErrorKind::ParentNotFound:
      return "Parent rigid body not found. (handle " + std::to_string(e.parent.index) + ", generation " +
             std::to_string(e.parent.generation) + ")";
  }
  return "unknown physics error";
}

std::ostream& operator<<(std::ostream& os, const PhysicsError& e) { return os << to_string(e); }

namespace {
PhysicsResult refuse(const char* field, float value, const char* expected) {
  return fw::unexpected(PhysicsError{PhysicsErrorKind::InvalidValue, field, value, expected, {}});
}
}  // namespace

PhysicsResult check_non_negative(const char* field, float value) {
  // NaN and infinity are refused by isfinite; -0.0 passes, since it compares equal to 0.
  if (std::isfinite(value) && value >= 0.f) return {};
  return refuse(field, value, "finite and non-negative");
}

PhysicsResult check_positive(const char* field, float value) {
  if (std::isfinite(value) && value > 0.f) return {};
  return refuse(field, value, "finite and positive");
}

PhysicsResult check_finite(const char* field, float value) {
  if (std::isfinite(value)) return {};
  return refuse(field, value, "finite");
}

}  // namespace kelvo::physics
