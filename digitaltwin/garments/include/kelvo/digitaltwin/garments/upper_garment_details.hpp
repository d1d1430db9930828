#pragma once
// The detail pass of tops and coats: neck trims, collars, fastenings,
// pockets and stitching that sit on the finished garment body. The top and
// coat builder calls it last, with the contexts it sampled its body with,
// so every detail follows the body, ease and neckline of this garment.

#include <cstddef>
#include <string_view>
#include <vector>

#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"
#include "kelvo/digitaltwin/garments/upper_surfaces.hpp"

namespace kelvo::garments::apparel {

// Only appends to the builder, in a fixed group order: back details
// (shrug tie, yoke, box pleats, cables), neck trims and collars, the front
// fastening, storm flap and shield, belt, pockets, drawstrings, raised
// lines and hem stitching.
void build_upper_garment_details(GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& detail,
                                 const GarmentSpec& spec, const TopOrCoatParams& params,
                                 const patterns::TorsoSampleContext& torso_context,
                                 const patterns::NecklineContext& neckline_context);

// One detail group that ran and the parts it appended.
struct UpperDetailGroupParts {
  std::string_view group;
  std::size_t parts = 0;
};

// The same pass, reporting the groups that ran in their order (for the
// garment dump tool and tests).
std::vector<UpperDetailGroupParts> build_upper_garment_details_counted(
    GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& detail, const GarmentSpec& spec,
    const TopOrCoatParams& params, const patterns::TorsoSampleContext& torso_context,
    const patterns::NecklineContext& neckline_context);

// The vertices the pass appends for this row at this tier, with this neck
// word and hem number: the builder sizes its lists with it, and a caller
// finds where the details start (they are the last vertices of a top).
std::size_t upper_detail_vertex_count(const GarmentSpec& spec, const MeshDetail& detail, std::string_view neck,
                                      float hem_height) noexcept;

}  // namespace kelvo::garments::apparel
