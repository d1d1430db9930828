#pragma once
// The maths of point and spot shadow views: the reversed-depth infinite
// projection P(fov), the spot light's view basis, texture layers and pass
// names. Spawning the view entities and their depth attachments belongs to
// light preparation's shadow-view step.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fw/math/affine3a.hpp"
#include "fw/math/mat3.hpp"
#include "fw/math/mat4.hpp"
#include "fw/scene/light_frusta.hpp"

namespace kelvo::lit_renderer {

// Face names of the point shadow passes, by face index.
inline constexpr std::array<std::string_view, 6> CUBE_FACE_NAMES = {"+x", "-x", "+y", "-y", "+z", "-z"};

// Aspect 1, near distance `near`, infinite far plane, reversed depth; with
// t = cos(fov/2) / sin(fov/2) the columns are (t,0,0,0), (0,t,0,0),
// (0,0,0,-1), (0,0,near,0). P(pi/2) has t = 1.
using fw::shadow_projection;

// Orthonormal basis around the light's local Z axis (normalised), built
// without a division by zero (the sign of z picks the branch; -0.0 counts
// as negative). Columns X, Y, Z.
using fw::spot_light_basis;
// The spot view: spot_light_basis at the light's position.
using fw::spot_light_world_from_view;

// Layer of face `face` of the point light at clustered index i: 6 i + face.
constexpr std::uint32_t point_light_shadow_layer(std::uint32_t light_index, std::uint32_t face) noexcept {
  return 6u * light_index + face;
}
// Spot shadows follow the directional cascades in their texture.
constexpr std::uint32_t spot_light_shadow_layer(std::uint32_t first_spot_layer, std::uint32_t spot_index) noexcept {
  return first_spot_layer + spot_index;
}
std::string point_light_shadow_pass_name(std::uint32_t light_index, std::uint32_t face);
std::string spot_light_shadow_pass_name(std::uint32_t spot_index);

inline constexpr std::string_view POINT_SHADOW_VIEW_LABEL = "point_light_shadow_map_texture_view";
inline constexpr std::string_view SPOT_SHADOW_VIEW_LABEL = "spot_light_shadow_map_texture_view";

}  // namespace kelvo::lit_renderer
