#pragma once
// Small factories for shared meshes, images and materials, called once per
// element of a fixed list their caller owns while it sets itself up. Each
// adds what it makes to the asset store it is given and hands back strong
// handles; none keeps state.
//
//   for (std::uint8_t k = 0; k < 10; ++k) marks.push_back(impact_marks::tint_material(k, materials));
//   auto [size, hand] = scene_assets::thin_box_mesh({0.752f, 0.017f}, meshes);
//
// Failure: a missing baked surface-response row stops the program with
// "baked Kelvo surface response" (a broken build).

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/game/materials/interior.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::impact_marks {

using StandardMaterialHandle = fw::Handle<lit_renderer::StandardMaterial>;

// The sRGB tint of an impact kind; kinds above 9 take the row of 0..2.
std::array<float, 3> impact_tint(std::uint8_t kind);

// A blended material showing the kind's pattern image (added to `images`):
// kind 4 unlit at roughness 0.48, every other kind lit at 0.86.
StandardMaterialHandle pattern_material(std::uint8_t kind, fw::Assets<fw::Image>& images,
                                        fw::Assets<lit_renderer::StandardMaterial>& materials);
// An opaque material in the kind's tint, glowing at 0.3 of its decoded
// colour: L(c) = ((c + 0.055) / 1.055)^2.4 on every component.
StandardMaterialHandle tint_material(std::uint8_t kind, fw::Assets<lit_renderer::StandardMaterial>& materials);

}  // namespace kelvo::game::impact_marks

namespace kelvo::game::scene_assets {

// How far a clock hand's box reaches behind its pivot, and its depth.
inline constexpr float THIN_BOX_TAIL = 0.112f;
inline constexpr float THIN_BOX_DEPTH = 0.009f;

// A box centred on its origin, b wide, a + 0.112 tall and 0.009 deep; the
// size comes back with the handle.
std::pair<std::pair<float, float>, fw::Handle<fw::Mesh>> thin_box_mesh(std::pair<float, float> size,
                                                                       fw::Assets<fw::Mesh>& meshes);

}  // namespace kelvo::game::scene_assets

namespace kelvo::game::windows {

// The four images the world build hands over: facade colour, normals,
// emission, and the city views (none in an application without them).
struct InteriorImages {
  lit_renderer::ImageHandle colour, normals, emission;
  std::optional<lit_renderer::ImageHandle> city_views;
};

// The material of variant k before it joins a store: opaque for k = 0,
// alpha-masked at 0.47 otherwise; double-sided, forward, roughness 0.29,
// reflectance 0.48, the district-atlas path on.
InteriorMaterial interior_material_value(std::uint8_t k, const InteriorImages& images);
// The same, added to `materials`. The world build passes 0 and then 1.
fw::Handle<InteriorMaterial> interior_material_for_kind(std::uint8_t k, const InteriorImages& images,
                                                        fw::Assets<InteriorMaterial>& materials);

}  // namespace kelvo::game::windows

namespace kelvo::game::render_assets {

// Row 4n + 2 of the baked pack (linear, repeating) added to `images`, and
// (n, handle) appended to `out`. Fatal "baked Kelvo surface response" when
// the row is absent.
void baked_surface_response(std::uint32_t n, fw::Assets<fw::Image>& images,
                            std::vector<std::pair<std::uint32_t, fw::Handle<fw::Image>>>& out);

}  // namespace kelvo::game::render_assets
