#pragma once
// Face shaping: the displacement the eleven ScanFace fields give a point of
// the scanned head, in coordinates relative to the build's head pivot.
// Nothing behind r.z = 0.02 moves; an all-zero face moves nothing.

#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/scan_character/body.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"

namespace kelvo::digitaltwin::scan_character {

// Pure, constant time; the costly call of the mesh build (it runs only for
// the vertices inside the face box and the eyelid region).
fw::Vec3 face_displacement(const ScanFace& face, BodySex sex, fw::Vec3 r);

// Column k (0..2) of the Jacobian of p -> p + face_displacement(p) at r, by a
// forward difference of 0.0005 m; `d` is the displacement at r.
fw::Vec3 face_jacobian_column(const ScanFace& face, BodySex sex, fw::Vec3 r, fw::Vec3 d, int k);

}  // namespace kelvo::digitaltwin::scan_character
