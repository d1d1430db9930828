#pragma once
// The two city catalogs as one record each: the game catalog (the playable
// core in 48-unit cells, the ground mesh, wall and trunk footprints, window
// lights, civic LEDs and the vehicles) and the district index (the whole
// city in 320-unit districts). Read once at start-up by the world build;
// nothing is range-checked here (the build owns the limits). Keys not
// listed ("coverage", "streetLights", "anchor") are skipped.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/game/json/record.hpp"
#include "kelvo/game/records/tile_catalog.hpp"
#include "kelvo/game/records/vectors.hpp"
#include "kelvo/game/records/vehicle_spec.hpp"

namespace kelvo::game::world {

// x, z, half length, yaw, height.
using WallRecord = std::array<float, 5>;
// x, y, z (the foot), radius, height.
using TrunkRecord = std::array<float, 5>;
// x, y, z, yaw, kind (a small whole number carried as a float).
using WindowLightRecord = std::array<float, 5>;

struct CivicLed {
  Vec3 position{};
  Vec3 direction{};
  std::uint8_t kind = 0;
  friend bool operator==(const CivicLed&, const CivicLed&) = default;
};

struct GameCatalog {
  double size = 0.0;
  std::vector<RawCell> cells;
  std::vector<WallRecord> walls;
  std::string ground;
  std::vector<TrunkRecord> trunks;
  std::vector<WindowLightRecord> window_lights;
  std::vector<CivicLed> civic_leds;
  // The fallback vehicle's parts, used only when `vehicles` is empty.
  std::vector<vehicle::WheelPlacement> wheels;
  std::vector<vehicle::VehicleSpec> vehicles;
  std::optional<std::string> car_body;
  std::optional<std::string> tire;
};

struct DistrictIndex {
  float size = 0.0f;
  std::vector<DistrictAsset> cells;
};

fw::Expected<GameCatalog, json::Error> read_game_catalog(std::string_view text);
fw::Expected<DistrictIndex, json::Error> read_district_index(std::string_view text);

}  // namespace kelvo::game::world

namespace kelvo::game::json {

template <>
struct RecordTraits<world::CivicLed> {
  static constexpr std::string_view name = "CivicLed";
  static constexpr RecordForm form = RecordForm::Tuple;
  static constexpr auto fields = std::make_tuple(element(&world::CivicLed::position),
                                                 element(&world::CivicLed::direction), element(&world::CivicLed::kind));
};

template <>
struct RecordTraits<world::GameCatalog> {
  using T = world::GameCatalog;
  static constexpr std::string_view name = "GameCatalog";
  static constexpr auto fields = std::make_tuple(
      required("size", &T::size), required("cells", &T::cells), required("walls", &T::walls),
      required("ground", &T::ground), defaulted("trunks", &T::trunks), defaulted("windowLights", &T::window_lights),
      defaulted("civicLeds", &T::civic_leds), defaulted("wheels", &T::wheels), defaulted("vehicles", &T::vehicles),
      optional("carBody", &T::car_body), optional("tire", &T::tire));
};

template <>
struct RecordTraits<world::DistrictIndex> {
  static constexpr std::string_view name = "DistrictIndex";
  static constexpr auto fields = std::make_tuple(required("size", &world::DistrictIndex::size),
                                                 required("cells", &world::DistrictIndex::cells));
};

}  // namespace kelvo::game::json
