// garment_dump: writes built garments as OBJ or PLY files (and optionally
// PNG views) for visual review.
//
//   garment_dump [--tier eco|balanced|power|ultra] [--female] [--format obj|ply]
//                [--row ID | --slot TOP|COA|TRS|SHO|HAT|BPK | --outfit] [--png] [--details]
//                <out_dir>
//
// --row builds one catalog row, --slot every catalog row of a slot, --outfit
// the demo outfit (TOP-01, COA-01, TRS-01, SHO-33, HAT-13, BPK-19) through
// the garment dispatch; a row is built in an outfit of itself alone, the
// outfit's garments in the outfit. Without one of them the foundation
// preview outfit is written. Each garment goes to <out_dir>/<name>.<format>
// after the mesh invariants are checked (and, for built rows, that the parts
// tile the vertex list); --png adds <name>_front.png and <name>_side.png
// (fabric coordinates shown with the row's palette colours), and for
// --outfit also outfit_front.png and outfit_side.png. Exits 1 when
// a garment breaks an invariant or a file cannot be written. --details also
// prints, for every top and coat, the detail groups that ran (built for the
// row worn alone) with the parts each appended.

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"
#include "kelvo/digitaltwin/garments/foundation_preview.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/mesh_export.hpp"
#include "kelvo/digitaltwin/garments/mesh_invariants.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"
#include "kelvo/digitaltwin/garments/top_coat_frame.hpp"
#include "kelvo/digitaltwin/garments/upper_garment_details.hpp"
#include "png_view.hpp"

namespace {

using namespace kelvo::garments;

int usage() {
  std::cerr << "usage: garment_dump [--tier eco|balanced|power|ultra] [--female] [--format obj|ply]\n"
               "                    [--row ID | --slot TOP|COA|TRS|SHO|HAT|BPK | --outfit] [--png] [--details]\n"
               "                    <out_dir>\n";
  return 2;
}

struct Built {
  std::string name;
  GarmentMeshBuilder builder;
  bool real = true;  // from a garment builder (parts tile the vertices)
  const GarmentSpec* spec = nullptr;
};

// What the renderer would show: where the mesh carries fabric coordinates
// (white vertex colour, the texture gives the pattern), the row's palette
// colour there tints the vertex colour.
GarmentMeshData with_fabric_colours(GarmentMeshData mesh, const GarmentSpec* spec) {
  if (spec == nullptr || !mesh.uvs_1) return mesh;
  const GarmentDataRow data = garment_data_row(spec->row_index);
  for (std::size_t v = 0; v < mesh.colors.size(); ++v) {
    const fw::Vec2 uv = (*mesh.uvs_1)[v];
    if (uv == fw::Vec2{0.5f, 0.99f}) continue;
    const fw::Vec3 fabric = data.pattern_colour(uv.x, uv.y);
    mesh.colors[v] = {mesh.colors[v].x * fabric.x, mesh.colors[v].y * fabric.y, mesh.colors[v].z * fabric.z,
                      mesh.colors[v].w};
  }
  return mesh;
}

std::optional<GarmentSlot> slot_of(const std::string& s) {
  constexpr std::array<const char*, 6> names = {"TOP", "COA", "TRS", "SHO", "HAT", "BPK"};
  for (std::size_t i = 0; i < names.size(); ++i)
    if (s == names[i]) return static_cast<GarmentSlot>(i);
  return std::nullopt;
}

apparel::WornRows worn_alone(const GarmentSpec& spec) {
  apparel::WornRows w;
  const GarmentSpec** slots[] = {&w.top, &w.coat, &w.trousers, &w.shoes, &w.hat, &w.backpack};
  if (spec.slot < 6) *slots[spec.slot] = &spec;
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  QualityTier tier = QualityTier::Ultra;
  bool female = false, png = false, outfit = false, details = false;
  std::string format = "obj", out_dir, row;
  std::optional<GarmentSlot> slot;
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
    } else if (a == "--png") {
      png = true;
    } else if (a == "--details") {
      details = true;
    } else if (a == "--outfit") {
      outfit = true;
    } else if (a == "--row" && i + 1 < argc) {
      row = argv[++i];
    } else if (a == "--slot" && i + 1 < argc) {
      slot = slot_of(argv[++i]);
      if (!slot) return usage();
    } else if (a == "--format" && i + 1 < argc) {
      format = argv[++i];
      if (format != "obj" && format != "ply") return usage();
    } else if (!a.empty() && a[0] != '-' && out_dir.empty()) {
      out_dir = a;
    } else {
      return usage();
    }
  }
  if (out_dir.empty() || (!row.empty()) + slot.has_value() + outfit > 1) return usage();
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) {
    std::cerr << "garment_dump: cannot create " << out_dir << ": " << ec.message() << "\n";
    return 1;
  }

  const FitBody body = fit::fit_body(female ? 1 : 0);
  const MeshDetail detail = MeshDetail::for_tier(tier);
  const GarmentCatalog catalog = kelvo::apparel::catalog_rows();
  std::vector<Built> garments;
  if (!row.empty() || slot) {
    std::vector<const GarmentSpec*> rows;
    if (!row.empty()) {
      const GarmentSpec* spec = kelvo::apparel::find_garment(row);
      if (spec == nullptr) {
        std::cerr << "garment_dump: no catalog row " << row << "\n";
        return 2;
      }
      rows.push_back(spec);
    } else {
      rows = kelvo::apparel::slot_rows(*slot);
    }
    for (const GarmentSpec* spec : rows)
      garments.push_back(
          {spec->identifier,
           apparel::build_garment_mesh(*spec, body, detail, apparel::outfit_context(worn_alone(*spec)), catalog), true,
           spec});
  } else if (outfit) {
    std::array<const GarmentSpec*, 6> rows{};
    const char* const ids[] = {"TOP-01", "COA-01", "TRS-01", "SHO-33", "HAT-13", "BPK-19"};
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = kelvo::apparel::find_garment(ids[i]);
    const OutfitContext context = apparel::outfit_context(
        {.top = rows[0], .coat = rows[1], .trousers = rows[2], .shoes = rows[3], .hat = rows[4], .backpack = rows[5]});
    for (const GarmentSpec* spec : rows)
      garments.push_back({spec->identifier, apparel::build_garment_mesh(*spec, body, detail, context, catalog), true, spec});
  } else {
    for (PreviewGarment& g : build_foundation_outfit(body, detail))
      garments.push_back({std::string(g.name), std::move(g.builder), false});
  }

  int status = 0;
  if (details) {
    for (const Built& g : garments) {
      if (g.spec == nullptr || g.spec->kind != static_cast<std::uint8_t>(GarmentKind::TopOrCoat)) continue;
      const TopOrCoatParams params = top_or_coat_params(*g.spec, apparel::outfit_context(worn_alone(*g.spec)));
      auto frame = std::make_unique<apparel::TopCoatFrame>();
      apparel::derive_top_coat_frame(*frame, body, detail, *g.spec, params, catalog);
      GarmentMeshBuilder scratch;
      std::cout << g.name << " details:";
      std::size_t total = 0;
      for (const apparel::UpperDetailGroupParts& c : apparel::build_upper_garment_details_counted(
               scratch, body, detail, *g.spec, params, frame->torso, frame->neckline)) {
        std::cout << " " << c.group << " " << c.parts << ";";
        total += c.parts;
      }
      std::cout << " " << total << " parts\n";
    }
  }
  std::vector<GarmentMeshData> meshes;
  meshes.reserve(garments.size());
  for (const Built& g : garments) {
    auto check = check_garment_builder(g.builder);
    if (check && g.real) check = check_part_tiling(g.builder);
    const GarmentMeshData mesh = g.builder.into_mesh_data(true);
    if (check) check = check_garment_mesh(mesh);
    if (!check) {
      std::cerr << "garment_dump: " << g.name << ": " << check.error().display() << "\n";
      status = 1;
    }
    const std::filesystem::path path = std::filesystem::path(out_dir) / (g.name + "." + format);
    std::ofstream f(path);
    if (format == "obj") write_obj(f, mesh); else write_ply(f, mesh);
    if (!f) {
      std::cerr << "garment_dump: cannot write " << path << "\n";
      return 1;
    }
    std::cout << path.string() << ": " << mesh.vertex_count() << " vertices, " << mesh.index_count() / 3
              << " triangles\n";
    meshes.push_back(with_fabric_colours(mesh, g.spec));
  }
  if (png) {
    const auto views = [&](const std::string& name, const std::vector<const GarmentMeshData*>& list) {
      for (const auto& [suffix, side] : {std::pair{"_front.png", tools::ViewSide::Front},
                                         std::pair{"_side.png", tools::ViewSide::Side}}) {
        const std::string path = (std::filesystem::path(out_dir) / (name + suffix)).string();
        if (!tools::write_view_png(path, list, side)) {
          std::cerr << "garment_dump: cannot write " << path << "\n";
          status = 1;
        }
      }
    };
    std::vector<const GarmentMeshData*> all;
    for (std::size_t i = 0; i < meshes.size(); ++i) {
      views(garments[i].name, {&meshes[i]});
      all.push_back(&meshes[i]);
    }
    if (outfit) views("outfit", all);
  }
  return status;
}
