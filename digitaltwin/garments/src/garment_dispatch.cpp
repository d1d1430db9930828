/*
 * Turns one catalog row into a finished mesh. The row's kind selects the builder and the numbers
 * handed to it; shoes also look up the outfit's trousers, because the hem can shorten a boot
 * shaft. Every kind then goes through the same finishing: body clearance, welds, seam normals. The
 * steps share one GarmentMeshBuilder, whose weld and seam lists drive the last two, so their order
 * matters.
 */
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "build_list_spares.hpp"
#include "garment_log.hpp"
#include "kelvo/digitaltwin/garments/body_clearance_step.hpp"
#include "kelvo/digitaltwin/garments/garment_builders.hpp"

namespace kelvo::garments {

float boot_threshold(float boot_top) noexcept { return boot_top >= 0.27f ? 1.45f : 1.22f; }

// Returns the shaft height to build, never more than was passed in. Low shoes, a NaN shaft and an
// outfit without trousers are left alone.
float apply_boot_rule(float shaft, const GarmentSpec* trousers, float boot_top) noexcept {
  if (!(shaft >= 0.13f) || trousers == nullptr ||
      trousers->kind != static_cast<std::uint8_t>(GarmentKind::Trousers))
    return shaft;
  // The hem shortens the shaft for TRS-01, for a boot_top that is not positive, or for a hem at
  // least as wide as the threshold. With boot_top 0.30 the threshold is 1.45: a hem_ease of 1.3
  // leaves a 0.35 shaft as it is, 1.5 lets the hem cut it.
  const bool applies =
      trousers->identifier == "TRS-01" || !(boot_top > 0.0f) || !(trousers->trousers().hem_ease < boot_threshold(boot_top));
  if (!applies) return shaft;
  // The shaft ends 5 mm above the hem height but not below 0.13: a hem at 0.20 gives 0.205, one at
  // 0.08 gives 0.13.
  return std::min(shaft, std::max(trousers->trousers().hem_height + 0.005f, 0.13f));
}

TopOrCoatParams top_or_coat_params(const GarmentSpec& row, const OutfitContext& outfit) {
  const UpperNumbers& numbers = row.upper();
  return TopOrCoatParams{.outfit = outfit,
                         .neckline = row.shape,
                         .hem_height_m = numbers.hem_height,
                         .ease_factor = numbers.ease,
                         .sleeve_fraction = numbers.sleeve_length};
}

TrousersParams trousers_params(const GarmentSpec& row, const OutfitContext& outfit) noexcept {
  const TrousersNumbers& numbers = row.trousers();
  return TrousersParams{.outfit = outfit,
                        .waist_height_m = numbers.waist_height,
                        .hem_height_m = numbers.hem_height,
                        .thigh_width_factor = numbers.leg_ease,
                        .hem_width_factor = numbers.hem_ease};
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
      // Stays null when the outfit names no trousers, which apply_boot_rule accepts.
      const GarmentSpec* trousers = outfit.trousers ? catalog.row(*outfit.trousers) : nullptr;
      const ShoeNumbers& shoes = spec.shoes();
      const float shaft = apply_boot_rule(shoes.collar_height, trousers, outfit.boot_top);
      build_shoes(builder, body, detail, spec, spec.shape, shoes.sole_height, shaft, shoes.width);
      break;
    }
    case static_cast<std::uint8_t>(GarmentKind::Hat): {
      const HatNumbers& hat = spec.hat();
      build_hat(builder, body, detail, spec, spec.shape, hat.crown_height, hat.brim_width, hat.size);
      break;
    }
    case static_cast<std::uint8_t>(GarmentKind::Backpack): {
      const BackpackNumbers& pack = spec.backpack();
      build_backpack(builder, body, detail, spec, spec.shape, pack.height, pack.width, pack.depth, outfit.coat_layer);
      break;
    }
    default:
      // Catalog rows only carry kinds 0..4; anything else builds nothing.
      detail::log_warn_once(15, "unknown garment kind " + std::to_string(spec.kind) + "; " + spec.identifier +
                                    " has no geometry");
      break;
  }
  // The body-clearance step the authored garments run as well: the same
  // rules keep every top, coat and pair of shoes off the generated body.
  fit::clear_of_body(builder, spec, body, outfit);
  // Seam normals are computed from the positions, so they have to come after the clearance step.
  apply_welds(builder);
  apply_seam_normals(builder);
  return builder;
}

// Gives both vertices of a weld the same sway so that they move together. Pairs are handled in
// list order, so a source that is itself a target must be listed after the pair that sets it.
void apply_welds(GarmentMeshBuilder& builder) {
  for (const WeldPair& w : builder.welds) builder.sway[w.target] = builder.sway[w.source];
}

// Smooths the shading across seams, where two vertices share a place but not their triangles. The
// scratch arrays must arrive zeroed for this vertex count, because the sums are added to without
// being cleared here.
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
    // Left unnormalised on purpose of weighting: the length is twice the triangle's area, so large
    // faces count for more.
    const fw::Vec3 n = (p[i1] - p[i0]).cross(p[i2] - p[i0]);
    acc[i0] += n;
    acc[i1] += n;
    acc[i2] += n;
  }
  // Both vertices get the direction of their joint sum. If that sum is zero or not finite, the
  // reciprocal test fails and the builder's own normals remain. The sums themselves are not
  // changed, so a vertex in several pairs keeps the normal of the last valid one.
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
