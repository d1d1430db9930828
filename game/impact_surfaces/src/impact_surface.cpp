/*
 * Chooses a part's impact kind from plain comparisons: the caller's argument selects either the
 * part-kind table, which may give none, or the response checks, which always give a kind.
 */
#include "kelvo/game/impact_surfaces/impact_surface.hpp"

namespace kelvo::game::impact_surfaces {

std::optional<std::uint8_t> automatic_impact_kind(std::uint64_t part_kind, std::uint8_t metallic_steps) {
  switch (part_kind) {
    // Two steps give 0.5 and so kind 6; one step gives 0.25 and stays 0.
    case 0: return static_cast<float>(metallic_steps) * 0.25f >= 0.45f ? 6 : 0;
    case 1:
    case 18: return 9;
    case 3:
    case 13:
    case 14:
    case 17:
    case 20:
    case 23: return 4;
    case 4: return 2;
    case 5:
    case 16: return std::nullopt;
    case 8: return 8;
    case 9: return 1;
    case 11: return 3;
    case 12: return 6;
    case 15: return 5;
    case 2:
    case 6:
    case 7:
    case 10:
    case 19:
    case 21:
    case 22:
    case 24:
    case 25: return 0;
    default: return std::nullopt;
  }
}

std::uint8_t fixed_impact_kind(std::uint8_t fixed, const render_assets::SurfaceResponse* response) {
  if (response == nullptr) return fixed;
  // The first match wins, so the order matters: a response with response_c 0.5 and response_a 0.9
  // gives 4, not 5.
  if (response->response_c < 0.98f) return 4;
  if (response->class_ != 0 || response->variant != 0) return 4;
  if (response->response_a > 0.2f) return 5;
  if (response->part_metallic < 0.35f) return 7;
  return 6;
}

std::optional<std::uint8_t> part_impact_kind(std::uint8_t impact, std::uint64_t part_kind, std::uint8_t metallic_steps,
                                             const render_assets::SurfaceResponse* response) {
  // 255 is therefore never passed on as a fixed kind.
  if (impact == AUTOMATIC_IMPACT) return automatic_impact_kind(part_kind, metallic_steps);
  return fixed_impact_kind(impact, response);
}

}  // namespace kelvo::game::impact_surfaces
