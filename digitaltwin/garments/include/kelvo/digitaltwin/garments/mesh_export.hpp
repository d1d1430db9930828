#pragma once
// Text exports of a garment mesh record for visual review in any 3D viewer.
// Not a game path: output is plain ASCII, floats in shortest round-trip form.

#include <ostream>

#include "kelvo/digitaltwin/garments/garment_mesh_data.hpp"

namespace kelvo::garments {

// Wavefront OBJ: v (with vertex colour), vt, vn and 1-based f lines.
void write_obj(std::ostream& out, const GarmentMeshData& mesh);
// ASCII PLY: position, normal, uv, 8-bit colour; triangle faces.
void write_ply(std::ostream& out, const GarmentMeshData& mesh);

}  // namespace kelvo::garments
