#pragma once
// The playable venue exteriors the HUD places in the street: each selected
// frontage becomes a shop front of scaled boxes (walls, pilasters, two
// shop windows with display items, a door, a fascia, an awning for kinds 0
// and 1), a sign showing the HUD's 384 x 96 picture and a lamp over the
// door. At most one exterior is built a frame, once its probe point is
// loaded and clear; exteriors that leave the selection are removed with
// their sign image and material. The signs follow the artificial light
// level in steps of 1/32; at night the lamps of the two exteriors nearest
// the view focus (within 18 units) are lit.

#include <array>
#include <functional>

#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/game/scenery/frontages.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/game/vehicle/car_world.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::venues {

inline constexpr std::uint32_t SIGN_WIDTH = 384;
inline constexpr std::uint32_t SIGN_HEIGHT = 96;

struct VenueExteriorAssets {
  fw::Handle<fw::Mesh> cube;
  // Materials 1..5 at 0..4, then the four kinds' materials at 5..8.
  std::array<fw::Handle<lit_renderer::StandardMaterial>, 9> materials;
};

// Start-up: the cube and the nine plain materials.
void setup_exterior_assets(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                           fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials);

// One frame of the exteriors against a ground and a light level 0..1.
// `set_intensity` writes a lamp's intensity (only when it differs; a lamp
// that no longer exists is skipped).
struct ExteriorFrame {
  fw::Commands& commands;
  const vehicle::CarGround& ground;
  const VenueExteriorAssets& assets;
  fw::Vec3 focus;
  float light = 0.0f;
  Frontages& frontages;
  fw::Assets<lit_renderer::StandardMaterial>& materials;
  fw::Assets<fw::Image>& images;
  std::function<void(fw::Entity, float)> set_intensity;
};
void update_exteriors(ExteriorFrame& frame);

// The front's width and height by kind.
std::array<float, 2> front_size(std::uint8_t kind);

void build_exteriors(fw::Commands commands, fw::Option<fw::Res<world::CityGround>> ground,
                     fw::Option<fw::Res<VenueExteriorAssets>> assets, fw::Option<fw::Res<ViewFocus>> focus,
                     fw::Option<fw::Res<Weather>> weather, fw::ResMut<Frontages> frontages,
                     fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                     fw::ResMut<fw::Assets<fw::Image>> images, fw::Query<fw::Mut<fw::PointLight>> lights);

}  // namespace kelvo::game::venues
