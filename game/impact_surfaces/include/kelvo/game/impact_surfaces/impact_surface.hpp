#pragma once
// ImpactSurface: the component of every hittable mesh part, and the rules
// that give a part its impact kind (0 to 9: what a shot's mark and effect
// look like on it).
//
// Two rules, both kept: city parts placed by the part spawner take the
// automatic kind of their part kind, or with a fixed kind and a response
// the response's raw `response_c`; vehicles mounted by the vehicle optics
// use the effective opacity of their lamp and glass materials instead.
//
// Pure functions; the component is plain data holding one shared mesh.

#include <cstdint>
#include <memory>
#include <optional>

#include "kelvo/game/impact_surfaces/part_surface_mesh.hpp"
#include "kelvo/game/render_assets/surface_response.hpp"

namespace kelvo::game::impact_surfaces {

struct ImpactSurface {
  std::shared_ptr<const PartSurfaceMesh> shape;
  std::uint8_t kind = 0;  // 0..9
  bool vehicle = false;   // placed with a fixed impact kind (vehicle parts)
};

// The caller's "choose for me" impact argument.
inline constexpr std::uint8_t AUTOMATIC_IMPACT = 255;

// The impact kind of a city part by its part kind; none for kinds without
// a ray-test mesh (5, 16) and for kinds above 25.
std::optional<std::uint8_t> automatic_impact_kind(std::uint64_t part_kind, std::uint8_t metallic_steps);

// The impact kind of a part placed with a fixed kind: the response decides
// when there is one (glass below 0.98 opacity or any class or variant: 4;
// coated: 5; dull: 7; metal: 6), else the fixed kind stands.
std::uint8_t fixed_impact_kind(std::uint8_t fixed, const render_assets::SurfaceResponse* response);

// Either rule by the caller's argument: 255 takes the automatic table.
std::optional<std::uint8_t> part_impact_kind(std::uint8_t impact, std::uint64_t part_kind, std::uint8_t metallic_steps,
                                             const render_assets::SurfaceResponse* response);

}  // namespace kelvo::game::impact_surfaces
