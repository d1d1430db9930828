#pragma once
// Making room for the trousers under an upper garment: a body section
// (half width, back z, front z) is widened so it encloses the trousers at a
// height, blended in smoothly over the trousers' band. Pure.

#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"

namespace kelvo::garments::patterns {

// e: male-scale height; r: radial offset the caller adds afterwards (0 if none).
BodyOutline clear_trouser_waist(BodyOutline section, const FitBody& body, const GarmentSpec& trousers, float e,
                                float r);

}  // namespace kelvo::garments::patterns
