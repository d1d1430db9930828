#pragma once
// Up to four trims after each sleeve tube: shoulder seam band, sleeve hem
// facing, cuff stitch rows and cuff band with its button.

#include "top_coat_pieces.hpp"

namespace kelvo::garments::apparel::detail {

void build_sleeve_trims(GarmentMeshBuilder& builder, const TopCoatFrame& frame,
                        const patterns::SleeveSampleContext& sleeve);

}  // namespace kelvo::garments::apparel::detail
