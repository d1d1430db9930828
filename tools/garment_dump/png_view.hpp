#pragma once
// Flat-shaded orthographic views of garment meshes as PNG files, for
// reviewers without a 3D viewer. Not a game path.

#include <string>
#include <vector>

#include "kelvo/digitaltwin/garments/garment_mesh_data.hpp"

namespace kelvo::garments::tools {

enum class ViewSide { Front, Side };

// Draws every mesh with a z-buffer into one image (vertex colours averaged
// per triangle, lit by the face normal) and writes it; false when the file
// cannot be written.
bool write_view_png(const std::string& path, const std::vector<const GarmentMeshData*>& meshes, ViewSide side);

}  // namespace kelvo::garments::tools
