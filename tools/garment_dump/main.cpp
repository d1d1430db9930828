// garment_dump: writes built garments as OBJ or PLY files for visual review.
//
//   garment_dump [--tier eco|balanced|power|ultra] [--female] [--format obj|ply] <out_dir>
//
// Writes one file per garment of the foundation preview outfit
// (<out_dir>/<garment>.<format>) after checking each against the mesh
// invariants; exits 1 when a garment breaks one.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "kelvo/digitaltwin/garments/foundation_preview.hpp"
#include "kelvo/digitaltwin/garments/mesh_export.hpp"
#include "kelvo/digitaltwin/garments/mesh_invariants.hpp"

namespace {

int usage() {
  std::cerr << "usage: garment_dump [--tier eco|balanced|power|ultra] [--female] [--format obj|ply] <out_dir>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelvo::garments;
  QualityTier tier = QualityTier::Ultra;
  bool female = false;
  std::string format = "obj";
  std::string out_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tier" && i + 1 < argc) {
      const std::string t = argv[++i];
      if (t == "eco") tier = QualityTier::Eco;
      else if (t == "balanced") tier = QualityTier::Balanced;
      else if (t == "power") tier = QualityTier::Power;
      else if (t == "ultra") tier = QualityTier::Ultra;
      else return usage();
    } else if (a == "--female") {
      female = true;
    } else if (a == "--format" && i + 1 < argc) {
      format = argv[++i];
      if (format != "obj" && format != "ply") return usage();
    } else if (!a.empty() && a[0] != '-' && out_dir.empty()) {
      out_dir = a;
    } else {
      return usage();
    }
  }
  if (out_dir.empty()) return usage();
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) {
    std::cerr << "garment_dump: cannot create " << out_dir << ": " << ec.message() << "\n";
    return 1;
  }
  const FitBody body = fit::fit_body(female ? 1 : 0, {0.0f, female ? 1.58f : 1.62f, 0.01f});
  int status = 0;
  for (const PreviewGarment& g : build_foundation_outfit(body, MeshDetail::for_tier(tier))) {
    if (const auto r = check_garment_builder(g.builder); !r) {
      std::cerr << "garment_dump: " << g.name << ": " << r.error().display() << "\n";
      status = 1;
    }
    const GarmentMeshData mesh = g.builder.into_mesh_data(true);
    const std::filesystem::path path = std::filesystem::path(out_dir) / (std::string(g.name) + "." + format);
    std::ofstream f(path);
    if (format == "obj") write_obj(f, mesh); else write_ply(f, mesh);
    if (!f) {
      std::cerr << "garment_dump: cannot write " << path << "\n";
      return 1;
    }
    std::cout << path.string() << ": " << mesh.vertex_count() << " vertices, " << mesh.index_count() / 3
              << " triangles\n";
  }
  return status;
}
