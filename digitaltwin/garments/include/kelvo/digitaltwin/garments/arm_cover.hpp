#pragma once
// Whether the worn top or coat hides the arm's skin down to a fraction of
// its length: the scanned body pulls in its shoulders and upper arms under
// such sleeves. Pure; the rows are read, never kept.

#include "kelvo/digitaltwin/garments/garment_spec.hpp"

namespace kelvo::garments::apparel {

// Fabric code of open-stitch knits: they show the skin under them.
inline constexpr std::uint8_t OPENKNIT_FABRIC = 2;

// The top is tested first; only when it is absent or fails does the coat
// decide. A row passes when it is of the upper kind, not openknit, f is at
// most its sleeve length (a NaN fails) and its neckline is not one of
// "square", "halter", "boat", "open", "one" unless its features hold
// "shrug". Null rows are empty slots.
bool covers_arm(const GarmentSpec* top, const GarmentSpec* coat, float fraction);

}  // namespace kelvo::garments::apparel
