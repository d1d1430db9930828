#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "build_list_spares.hpp"
#include "garment_log.hpp"
#include "kelvo/digitaltwin/garments/garment_builders.hpp"

namespace kelvo::garments {

float boot_threshold(float boot_top) noexcept { return boot_top >= 0.27f ? 1.45f : 1.22f; }

float apply_boot_rule(float shaft, const GarmentSpec* trousers, float boot_top) noexcept {
  if (!(shaft >= 0.13f) || trousers == nullptr ||
      trousers->kind != static_cast<std::uint8_t>(GarmentKind::Trousers))
    return shaft;
  const bool applies =
      trousers->identifier == "TRS-01" || !(boot_top > 0.0f) || !(trousers->n4 < boot_threshold(boot_top));
  if (!applies) return shaft;
  return std::min(shaft, std::max(trousers->n2 + 0.005f, 0.13f));
}

TopOrCoatParams top_or_coat_params(const GarmentSpec& row, const OutfitContext& outfit) {
  return TopOrCoatParams{.outfit = outfit,
                         .neckline = row.shape,
                         .hem_height_m = row.n1,
                         .ease_factor = row.n2,
                         .sleeve_fraction = row.n3};
}

TrousersParams trousers_params(const GarmentSpec& row, const OutfitContext& outfit) noexcept {
  return TrousersParams{.outfit = outfit,
                        .waist_height_m = row.n1,
                        .hem_height_m = row.n2,
                        .thigh_width_factor = row.n3,
                        .hem_width_factor = row.n4};
}

namespace apparel {

GarmentMeshBuilder build_garment_mesh(const GarmentSpec& spec, const FitBody& body, const MeshDetail& detail,
                                      const OutfitContext& outfit, const GarmentCatalog& catalog) {
  GarmentMeshBuilder builder;
  switch (spec.kind) {
    case static_cast<std::uint8_t>(GarmentKind::TopOrCoat):
      build_top_or_coat(builder, body, detail, spec,
                        top_or_coat_params(spec, outfit),
                        catalog);
      break;
    case static_cast<std::uint8_t>(GarmentKind::Trousers):
      build_trousers(builder, body, detail, spec,
                     trousers_params(spec, outfit));
      break;
    case static_cast<std::uint8_t>(GarmentKind::Shoes): {
      const GarmentSpec* trousers = outfit.trousers ? catalog.row(*outfit.trousers) : nullptr;
      const float shaft = apply_boot_rule(spec.n2, trousers, outfit.boot_top);
      build_shoes(builder, body, detail, spec, spec.shape, spec.n1, shaft, spec.n3);
      break;
    }
    case static_cast<std::uint8_t>(GarmentKind::Hat):
      build_hat(builder, body, detail, spec, spec.shape, spec.n1, spec.n2, spec.n3);
      break;
    case static_cast<std::uint8_t>(GarmentKind::Backpack):
      build_backpack(builder, body, detail, spec, spec.shape, spec.n1, spec.n2, spec.n3, outfit.coat_layer);
      break;
    default:
      // Catalog rows only carry kinds 0..4; anything else builds nothing.
      detail::log_warn_once(15, "unknown garment kind " + std::to_string(spec.kind) + "; " + spec.identifier +
                                    " has no geometry");
      break;
  }
  apply_welds(builder);
  apply_seam_normals(builder);
  return builder;
}

void apply_welds(GarmentMeshBuilder& builder) {
  for (const WeldPair& w : builder.welds) builder.sway[w.target] = builder.sway[w.source];
}

void apply_seam_normals(GarmentMeshBuilder& builder) {
  if (builder.seams.empty()) return;
  const auto& p = builder.positions;
  detail::SeamNormalScratch& scratch = detail::seam_normal_scratch(p.size());
  std::vector<fw::Vec3>& acc = scratch.sums;
  // Only seam vertices' sums are read: triangles touching none are skipped
  // (the sums that are read add the same faces in the same order).
  std::vector<std::uint8_t>& on_seam = scratch.on_seam;
  for (const SeamPair& s : builder.seams) on_seam[s.a] = on_seam[s.b] = 1;
  for (std::size_t t = 0; t + 2 < builder.indices.size(); t += 3) {
    const std::uint32_t i0 = builder.indices[t], i1 = builder.indices[t + 1], i2 = builder.indices[t + 2];
    if ((on_seam[i0] | on_seam[i1] | on_seam[i2]) == 0) continue;
    const fw::Vec3 n = (p[i1] - p[i0]).cross(p[i2] - p[i0]);
    acc[i0] += n;
    acc[i1] += n;
    acc[i2] += n;
  }
  for (const SeamPair& s : builder.seams) {
    const fw::Vec3 sum = acc[s.a] + acc[s.b];
    const float len = sum.length();
    const float rcp = 1.0f / len;
    if (std::isfinite(rcp) && rcp > 0.0f) {
      builder.normals[s.a] = sum / len;
      builder.normals[s.b] = sum / len;
    }
  }
  detail::trim_seam_normal_scratch(scratch);
}

}  // namespace apparel

}  // namespace kelvo::garments
