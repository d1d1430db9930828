#pragma once
// A camera's skybox: a cube-map image drawn behind everything the scene
// draws. The renderer reads the image (it must be a cube texture; another
// kind is refused with a warning), multiplies the sampled colour by
// `brightness` (and the camera's exposure) and turns the sky by `rotation`
// relative to the world.

#include <optional>

#include "fw/asset/handle.hpp"
#include "fw/math/quat.hpp"
#include "fw/reflect/math_types.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/scene/image.hpp"

namespace fw {

struct Skybox {
  std::optional<Handle<Image>> image;  // none: nothing is drawn
  float brightness = 0.0f;              // a plain factor on the sampled colour
  Quat rotation = Quat::IDENTITY;
};

FW_REFLECT_STRUCT(Skybox, "fw::Skybox", image, brightness, rotation);

}  // namespace fw
