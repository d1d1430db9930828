#pragma once
// A stand-in outfit made only of the foundation shapes (grid patches over
// the fit tables with clearance and surface colour, cord tubes, stitch
// dashes, ribbons, ellipsoids, welds and seams), one record per garment
// slot. It exists for visual review of the foundation (tools/garment_dump)
// and as the benchmark workload until the real garment builders land; it is
// not what any catalog row looks like.

#include <string_view>
#include <vector>

#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"

namespace kelvo::garments {

struct PreviewGarment {
  std::string_view name;  // "top", "coat", "trousers", "shoes", "hat", "backpack"
  GarmentMeshBuilder builder;
};

// Six finished records (welds and seam normals applied), in slot order.
std::vector<PreviewGarment> build_foundation_outfit(const FitBody& body, const MeshDetail& detail);

}  // namespace kelvo::garments
