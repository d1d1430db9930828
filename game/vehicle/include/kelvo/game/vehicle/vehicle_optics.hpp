#pragma once
// Materials of vehicle parts from their surface responses: the base
// standard material, its adjustment to the optics state (lens and glass
// path, wet roughness, lamp emission), the reflection extension values,
// lens tints and the baked optics textures of lamp classes.
//
// Terms: a lens is variant 0, opacity exactly 1, index of refraction
// 1.49 (within 1e-4), glass flag clear; glass has the glass flag; the
// effective opacity is min(opacity, 0.25) for glass, the opacity otherwise.
//
// Pure functions except `optics_texture_row_image`, which reads the baked
// pack; all are safe on any thread.

#include <cstdint>
#include <optional>

#include "fw/color/color.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/game/render_assets/surface_response.hpp"
#include "kelvo/game/vehicle/optics_state.hpp"
#include "kelvo/game/vehicle/reflections.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::vehicle {

using render_assets::SurfaceResponse;

bool is_lens(const SurfaceResponse& r);
bool is_glass(const SurfaceResponse& r);
float effective_opacity(const SurfaceResponse& r);

// The base material of a part before the state is applied (roughness and
// coat roughness are the state's to set).
lit_renderer::StandardMaterial vehicle_base_material(const SurfaceResponse& r);

// Adjusts one base material for the state: path and alpha of lenses and
// glass, roughness, emission by lamp variant.
void apply_optics_state(const VehicleOpticsState& state, lit_renderer::StandardMaterial& m, const SurfaceResponse& r,
                        fw::Vec3 lamp_colour);

// Blend, response and probe_layers from the state; optics from the part.
void fill_view_values(Reflections& ext, const VehicleOpticsState& state, const SurfaceResponse& r);
void fill_optics_values(Reflections& ext, const SurfaceResponse& r);

// The base colour that makes a lens of `mesh` show the tint of `code` (bit
// 0 on, bytes 1..3 sRGB red, green, blue): the tint in linear light divided
// by the mesh's first vertex colour. White when off or when the mesh has no
// usable colour data in the main world.
fw::LinearRgba lens_tint(std::uint32_t code, const fw::Mesh* mesh);

// The baked-pack row of a lamp class's optics texture: none for class 0,
// 11, 12 and 15; 97 + class otherwise.
std::optional<std::uint32_t> optics_texture_row(std::uint8_t lamp_class);
// That row as a linear, repeating image, falling back to row 97 when it is
// absent. Fatal "baked Kelvo vehicle optics" when both are.
fw::Image optics_texture_image(std::uint32_t row);

// The impact kind of a mounted vehicle part, by effective opacity: 4 for
// any class or variant or below 0.98, else 5 when coated above 0.2, else 6
// when metallic is at least 0.35, else 7.
std::uint8_t vehicle_impact_kind(const SurfaceResponse& r);

}  // namespace kelvo::game::vehicle
