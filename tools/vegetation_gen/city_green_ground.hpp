#pragma once
// The generated city's green ground, as the game itself sees it: a
// CityGround built from the built-in catalogs, its ground and district
// meshes made by the city asset generator and parsed by the game's own
// loader, then asked `surface_at`. Used by the plant table generator to
// stand every tree on grass, and by the tests that check it did.
//
// A point is green when the game calls its surface "grass" and no part
// rises above the ground there (a building's floor is the grass sheet under
// it, so the ground probe alone would plant trees indoors).
//
// Cost: the ground mesh and every ground cell are parsed up front (about a
// hundred small files); a district is parsed the first time a point falls
// in it and kept. Not thread-safe (the district cache grows on lookups).

#include <map>
#include <memory>

#include "kelvo/game/world/city_ground.hpp"

namespace kelvo::tools::vegetation {

class CityGreenGround {
public:
  CityGreenGround();

  // Inside a ground cell or a district of the catalogs.
  bool in_city(float x, float z) const;
  // The game's surface at (x, z) is "grass" and nothing stands on it.
  bool is_green(float x, float z);
  // The game's ground height at (x, z).
  float height_at(float x, float z);

private:
  bool load_district(float x, float z);
  // Every part of the meshes that cover (x, z), for the look from above.
  const game::world::RayParts* covering_parts(float x, float z);

  game::world::CityGround ground_;
  std::map<game::world::WorldCellId, bool> district_loaded_;
};

}  // namespace kelvo::tools::vegetation
