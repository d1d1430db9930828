#pragma once
// The invariants every finished garment must hold, checked by every garment
// builder's tests: equal attribute lengths, indices inside the vertex list,
// whole triangles, part records inside and in vertex order, finite values,
// unit normals and tangents with handedness +-1, and the index width the
// vertex count calls for.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fw/core/expected.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_data.hpp"

namespace kelvo::garments {

enum class MeshInvariantKind : std::uint8_t {
  AttributeLength,   // a per-vertex list differs from the vertex count
  DetailUvLength,    // detail_uvs longer than the vertex list
  PartialTriangle,   // index count not a multiple of 3
  IndexOutOfRange,   // an index at or past the vertex count
  PartOutOfRange,    // a part's vertices run past the vertex list
  PartOrder,         // a part starts inside the previous one
  PartShape,         // a closed part with no segment to wrap
  PairOutOfRange,    // a weld or seam pair names a missing vertex
  NonFinite,         // NaN or infinity in an attribute
  NotUnit,           // a normal or tangent is not unit length, or w not +-1
  IndexWidth,        // 16-bit indices with more than 65535 vertices, or 32-bit with fewer
  PartGap,           // a vertex belongs to no part (real builders tile the list)
  TriangleAcrossParts,  // a triangle joins vertices of two parts
};

struct MeshInvariantError {
  MeshInvariantKind kind;
  // Offending element (vertex, index position or part number).
  std::size_t at = 0;
  std::string what;

  // "{what} (at {at})".
  std::string display() const;
};

fw::Expected<void, MeshInvariantError> check_garment_builder(const GarmentMeshBuilder& builder);
fw::Expected<void, MeshInvariantError> check_garment_mesh(const GarmentMeshData& mesh);
// For the real garment builders, which make every vertex inside a grid
// part: the parts tile the vertex list in order from 0 to the end with no
// gap, and every triangle lies inside one part. Run after
// check_garment_builder (it assumes the parts are in range).
fw::Expected<void, MeshInvariantError> check_part_tiling(const GarmentMeshBuilder& builder);

}  // namespace kelvo::garments
