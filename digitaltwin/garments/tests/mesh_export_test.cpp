/*
 * Builds a single coloured quad and checks the text that the OBJ and PLY writers produce for it,
 * so both formats are held to the same mesh.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/mesh_export.hpp"

namespace kelvo::garments {
namespace {

GarmentMeshData one_quad() {
  GarmentMeshBuilder b;
  // One cell gives four vertices, row by row: 0 at (0,0), 1 at (1,0), 2 at (0,1), 3 at (1,1).
  b.add_grid_patch(1, 1, false, GridFacing::Outward, [](std::uint32_t r, std::uint32_t c) {
    return GarmentVertex{.position = {static_cast<float>(c), static_cast<float>(r), 0.0f},
                         .color = {1.0f, 0.0f, 0.5f},
                         .uv = {0.25f, 0.5f}};
  });
  return b.into_mesh_data(false);
}

TEST(MeshExport, obj_lines_are_one_based) {
  std::ostringstream out;
  write_obj(out, one_quad());
  const std::string s = out.str();
  EXPECT_NE(s.find("v 0 0 0 1 0 0.5\n"), std::string::npos) << s;
  EXPECT_NE(s.find("vt 0.25 0.5\n"), std::string::npos);
  EXPECT_NE(s.find("vn 0 0 1\n"), std::string::npos);
  EXPECT_NE(s.find("f 1/1/1 2/2/2 4/4/4\nf 1/1/1 4/4/4 3/3/3\n"), std::string::npos) << s;
}

TEST(MeshExport, ply_header_counts_and_faces) {
  std::ostringstream out;
  write_ply(out, one_quad());
  const std::string s = out.str();
  EXPECT_EQ(s.rfind("ply\nformat ascii 1.0\n", 0), 0u);
  EXPECT_NE(s.find("element vertex 4\n"), std::string::npos);
  EXPECT_NE(s.find("element face 2\n"), std::string::npos);
  // The colour is stored linear and PLY gets sRGB bytes: 0.5 becomes 188, while OBJ above prints
  // 0.5 unchanged.
  EXPECT_NE(s.find("0 0 0 0 0 1 0.25 0.5 255 0 188\n"), std::string::npos) << s;
  EXPECT_NE(s.find("3 0 1 3\n3 0 3 2\n"), std::string::npos) << s;
}

}  // namespace
}  // namespace kelvo::garments
