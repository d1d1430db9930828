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
// The same with the body's outline at e already looked up (per-vertex
// callers have it at hand).
BodyOutline clear_trouser_waist(BodyOutline section, const FitBody& body, const GarmentSpec& trousers, float e,
                                float r, const BodyOutline& outline_at_e);

}  // namespace kelvo::garments::patterns
