#pragma once
// The city ground as the player's car and walker ask it (vehicle::CarGround):
// the CityGround queries and its river map, unchanged.

#include "kelvo/game/vehicle/car_world.hpp"
#include "kelvo/game/world/city_ground.hpp"

namespace kelvo::game::world {

class CityGroundView final : public vehicle::CarGround {
public:
  explicit CityGroundView(const CityGround& ground) : ground_(ground) {}
  bool has_cell_at(fw::Vec3 p) const override { return ground_.has_cell_at(p); }
  bool is_clear_around(fw::Vec3 p) const override { return ground_.is_clear_around(p); }
  float height_at(fw::Vec3 p) const override { return ground_.height_at(p); }
  bool is_dry_ground(fw::Vec3 p, bool vehicles_only) const override {
    return ground_.rivers.is_dry_ground(p, vehicles_only);
  }
  bool in_channel(fw::Vec3 p) const override { return ground_.rivers.in_channel(p); }
  std::string_view surface_at(fw::Vec3 p) const override { return ground_.surface_at(p); }

private:
  const CityGround& ground_;
};

}  // namespace kelvo::game::world
