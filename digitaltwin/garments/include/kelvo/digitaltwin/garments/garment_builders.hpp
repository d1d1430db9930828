#pragma once
// The garment builders the dispatcher reaches, one per garment kind. Each
// appends to the builder with the vertex protocol and grid rule and returns
// nothing.

#include <string_view>

#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"

namespace kelvo::garments::apparel {

// Every TOP and COA row. The catalog resolves OutfitContext::trousers for the
// waistband clearance.
void build_top_or_coat(GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& detail,
                       const GarmentSpec& spec, const TopOrCoatParams& params, const GarmentCatalog& catalog);
void build_trousers(GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& detail,
                    const GarmentSpec& spec, const TrousersParams& params);
void build_shoes(GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& detail, const GarmentSpec& spec,
                 std::string_view shape, float sole_height, float collar_height, float width);
void build_hat(GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& detail, const GarmentSpec& spec,
               std::string_view shape, float crown_height, float brim_width, float size);
void build_backpack(GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& detail,
                    const GarmentSpec& spec, std::string_view shape, float height, float width, float depth, float coat_layer);

}  // namespace kelvo::garments::apparel
