#pragma once
// The detail pass of tops and coats: neck trims, collars, fastenings,
// pockets and stitching that sit on the finished garment body. The top and
// coat builder calls it last, with the contexts it sampled its body with,
// so every detail follows the body, ease and neckline of this garment.

#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"
#include "kelvo/digitaltwin/garments/upper_surfaces.hpp"

namespace kelvo::garments::apparel {

// Only appends to the builder. No detail group is built yet, so nothing is
// appended.
void build_upper_garment_details(GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& detail,
                                 const GarmentSpec& spec, const TopOrCoatParams& params,
                                 const patterns::TorsoSampleContext& torso_context,
                                 const patterns::NecklineContext& neckline_context);

}  // namespace kelvo::garments::apparel
