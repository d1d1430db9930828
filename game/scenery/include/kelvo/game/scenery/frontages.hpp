#pragma once
// The venue frontages the HUD placed: requests waiting for their ground
// (`pending`), the exteriors standing in the street (`built`), the lamps
// lit this frame and the light step last applied to the signs. The venue
// exterior system owns it; the composition inserts it empty.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "fw/asset/handle.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game {

// One queued or pending frontage: the HUD's picture with its place, probe
// point, yaw, id and kind (0..3).
using FrontageRequest = FrontagePicture;

struct BuiltFrontage {
  fw::Handle<lit_renderer::StandardMaterial> sign_material;
  fw::Handle<fw::Image> sign_image;
  fw::Entity root;
  fw::Entity light;
  std::array<float, 2> place{};  // (x, z) where the front stands
};

// Forces the next sign tint.
inline constexpr std::uint32_t FRONTAGE_LIGHT_STEP_UNSET = std::numeric_limits<std::uint32_t>::max();

struct Frontages {
  std::vector<fw::Entity> lit;  // lamps switched on
  std::map<std::uint32_t, FrontageRequest> pending;
  std::map<std::uint32_t, BuiltFrontage> built;
  std::uint32_t light_step = FRONTAGE_LIGHT_STEP_UNSET;
};

}  // namespace kelvo::game
