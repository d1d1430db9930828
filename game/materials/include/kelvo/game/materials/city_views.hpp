#pragma once
// The city views as an image resource; the layout is in city_views_layout.hpp.

#include "fw/asset/handle.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/game/materials/city_views_layout.hpp"

namespace kelvo::game::materials {

// Resource: the shared handle of the city-views image.
struct CityViews {
  fw::Handle<fw::Image> image;
};

}  // namespace kelvo::game::materials
