#pragma once
// A four-wheeled test car with the default tuning.

#include "kelvo/game/records/vehicle_spec.hpp"

namespace kelvo::game::vehicle::testing {

inline VehicleSpec test_car(std::string id = "sahand") {
  VehicleSpec spec;
  spec.id = std::move(id);
  spec.body = "body.zuz";
  spec.wheelbase = 2.6f;
  spec.radius = 0.3f;
  spec.size = {1.8f, 1.45f, 4.3f};
  // Front pair first (+x is the car's left), then the rear pair.
  spec.wheels = {
      WheelPlacement{"wheel.zuz", {0.75f, -0.3f, 1.3f}, true, std::nullopt},
      WheelPlacement{"wheel.zuz", {-0.75f, -0.3f, 1.3f}, true, std::nullopt},
      WheelPlacement{"wheel.zuz", {0.75f, -0.3f, -1.3f}, false, std::nullopt},
      WheelPlacement{"wheel.zuz", {-0.75f, -0.3f, -1.3f}, false, std::nullopt},
  };
  return spec;
}

}  // namespace kelvo::game::vehicle::testing
