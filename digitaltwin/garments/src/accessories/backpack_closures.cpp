// The parts laid onto the pack's surface right after the body: pockets, and
// the closure (a roll top or a flap).

#include <cmath>
#include <vector>

#include "../surface_math.hpp"
#include "backpack_pieces.hpp"
#include "kelvo/digitaltwin/garments/accessory_rules.hpp"

namespace kelvo::garments::accessories {

using garments::detail::PI;
using garments::detail::TWO_PI;

// Centres are fractions around the pack, with 0.5 the middle of the outer face. Row 20 is kept out
// of the first case, so even with "pockets" it gets the single wide one. The three narrow pockets
// cannot overlap: the first ends at 0.29 + 0.0665 = 0.3565 and the second starts at 0.4335. An
// empty list makes build_pockets emit nothing.
PocketLayout pocket_layout(const GarmentSpec& spec, std::string_view number) {
  const bool many = spec.has_feature("pockets");
  if (many && number != "20") return {.centres = {0.29f, 0.5f, 0.71f}, .width = 0.133f};
  if (many || spec.has_feature("pocket") || row_is(number, {"20", "42", "44"}))
    return {.centres = {0.5f}, .width = 0.31f};
  return {};
}

Closure backpack_closure(const GarmentSpec& spec, std::string_view shape, std::string_view number) {
  // The roll feature is tested first, so a flap-shaped pack that also has it gets the roll top and
  // no flap.
  if (spec.has_feature("roll")) return Closure::RollTop;
  if (shape == "flap" || row_is(number, {"05", "09", "17", "35", "50"})) return Closure::Flap;
  return Closure::None;
}

float flap_edge(std::string_view number, float p) noexcept {
  if (number == "35") return 0.5f;
  // The one slanted edge: it climbs from 0.51 at p = 0 to 0.79 at p = 1.
  if (number == "48") return 0.51f + 0.28f * p;
  if (number == "50") return 0.65f;
  return 0.72f;
}

void build_pockets(GarmentMeshBuilder& builder, const BackpackFrame& fr) {
  const PocketLayout layout = pocket_layout(*fr.spec, fr.number);
  const std::uint32_t columns = fr.detail.segments / 3, rows = fr.detail.rings / 2;
  const auto fc = static_cast<float>(columns), fq = static_cast<float>(rows);
  const float depth = row_is(fr.number, {"19", "38", "50"}) ? 0.039f : 0.025f;
  const float alpha = fr.number == "44" ? 0.3f : 1.0f;
  const fw::Vec3 accent = fr.spec->accent, body = fr.spec->color * 0.83f;
  for (const float c : layout.centres) {
    // Straight out from the pack at the pocket's centre.
    const fw::Vec3 out{std::sin(TWO_PI * c), 0.0f, std::cos(TWO_PI * c)};
    builder.add_grid_patch(columns, rows, false, GridFacing::Outward, [&](std::uint32_t e, std::uint32_t k) {
      const float q = static_cast<float>(e) / fq, p = static_cast<float>(k) / fc;
      // Sampling the body itself makes the pocket follow the pack's curve. It covers up fractions
      // 0.12 to 0.61 and takes the body's sway too, so the two move together.
      const patterns::SurfaceSample s =
          backpack_body_sample(*fr.surface, c + (p - 0.5f) * layout.width, 0.12f + 0.49f * q);
      // Both sines vanish at the borders, so the edges lie 0.003 off the pack while the middle
      // stands out by depth + 0.003, which is 0.028 for most rows. The constant keeps the patch
      // from coinciding with the body surface.
      const float bulge = depth * std::sin(PI * p) * std::sin(PI * q) + 0.003f;
      // The binding at the pocket's mouth shows only from the second tier.
      return GarmentVertex{.position = s.position + out * bulge,
                           .color = fr.detail.smooth && q > 0.9f ? accent : body,
                           .alpha = alpha,
                           .sway = s.sway,
                           .uv = {8.75f * p, 8.4f * (1.0f - q)}};
    });
  }
}

void build_closure(GarmentMeshBuilder& builder, const BackpackFrame& fr) {
  const GarmentSpec& spec = *fr.spec;
  const std::uint32_t columns = fr.detail.segments / 3;
  const auto fc = static_cast<float>(columns);
  switch (backpack_closure(spec, fr.shape, fr.number)) {
    case Closure::None:
      return;
    case Closure::RollTop: {
      const std::uint32_t turns = fr.detail.smooth && row_is(fr.number, {"06", "10"}) ? 3 : 1;
      const float y0 = fr.height_scale * fr.measures.top + 0.007f;
      const float z0 = fr.axis_top_depth - 0.004f;
      // On a sling the pack's axis leans sideways, so the roll is centred on the axis at the top
      // rather than on x = 0.
      const float x0 = backpack_back_point(*fr.surface->back, 1.0f).x;
      for (std::uint32_t k = 0; k < turns; ++k) {
        // Each further turn sits a centimetre lower and 9 mm further back.
        const auto fk = static_cast<float>(k);
        accessory_tube(
            builder,
            [&](float c) { return fw::Vec3{x0 + 0.91f * fr.width * (c - 0.5f), y0 - 0.01f * fk, z0 - 0.009f * fk}; },
            columns, 10, 0.013f, spec.accent, 0.13f);
      }
      return;
    }
    case Closure::Flap: {
      const fw::Vec3 colour = row_is(fr.number, {"17", "35", "50"}) ? spec.accent : spec.color * 1.16f;
      builder.add_grid_patch(columns, 6, false, GridFacing::Outward, [&](std::uint32_t e, std::uint32_t k) {
        const float q = static_cast<float>(e) / 6.0f, p = static_cast<float>(k) / fc;
        const float d = flap_edge(fr.number, p);
        // q = 0 is the free edge at height d and q = 1 the top of the pack. With d = 0.72, the
        // middle row lies at 0.86. Around the pack the flap runs from 0.33 to 0.67.
        const fw::Vec3 s = fr.sample(0.5f + 0.34f * (p - 0.5f), d + (1.0f - d) * q);
        // The free edge at the bottom moves most.
        return GarmentVertex{.position = s - fw::Vec3{0.0f, 0.0f, 0.007f + 0.013f * std::sin(PI * p)},
                             .color = colour,
                             .sway = 0.2f * (1.0f - q),
                             .uv = {10.5f * p, 7.0f * (1.0f - q)}};
      });
      return;
    }
  }
}

}  // namespace kelvo::garments::accessories
