#pragma once
// Why a shape was refused at construction. A negative or non-finite size
// would not fail where it is made but deep inside a later step (a NaN box
// in the broad phase, a negative mass from a negative radius), so every
// size is checked when the shape is made, in the form the physics
// builders use for their own fields.

#include <iosfwd>
#include <string>

namespace kelvo::geometry {

struct ShapeError {
  // The size's name as the shape spells it ("radius", "half_extents.y").
  std::string field;
  float value = 0.f;
  // What the size accepts ("finite and non-negative", "finite").
  std::string expected;

  friend bool operator==(const ShapeError&, const ShapeError&) = default;
};

// "radius must be finite and non-negative, got -1".
std::string to_string(const ShapeError& e);
std::ostream& operator<<(std::ostream& os, const ShapeError& e);

}  // namespace kelvo::geometry
