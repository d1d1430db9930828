#pragma once
// One drivable car model. The built-in models are the `vehicles` array of
// the world catalog document, read once in document order.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/game/json/record.hpp"
#include "kelvo/game/records/vectors.hpp"
#include "kelvo/game/records/vehicle_parts.hpp"

namespace kelvo::game::vehicle {

struct VehicleName {
  std::string en;
  std::string fa;  // Persian; may hold a zero-width non-joiner
  friend bool operator==(const VehicleName&, const VehicleName&) = default;
};

// Right lamp first, then left.
using LampPair = std::array<Vec3, 2>;

struct VehicleSpec {
  std::string id;  // users match it byte for byte
  VehicleName names;
  std::string body;  // body mesh asset
  std::optional<std::string> tire;
  std::vector<WheelPlacement> wheels;
  float wheelbase = 0.0f;  // metres between the axles
  float radius = 0.0f;     // wheel radius, metres
  Vec3 size{};             // width (x), height (y), length (z)
  Tuning tuning;           // absent gives the default tuning
  LampPair lamps{};
  std::optional<LampPair> tail_lamps;
  // The front pair, then the rear pair.
  std::optional<std::array<LampPair, 2>> signal_lamps;
  Vec3 headlamp_color{};
  // None leaves the outlet to the vehicle assembly; an empty list means the
  // model has none. The two must stay distinguishable.
  std::optional<std::vector<ExhaustPort>> exhaust;
  friend bool operator==(const VehicleSpec&, const VehicleSpec&) = default;
};

// A JSON array of vehicle specs, in document order.
fw::Expected<std::vector<VehicleSpec>, json::Error> read_vehicle_specs(std::string_view text);

// {"en":"...","fa":"..."}, compact, as the status report embeds it.
void write_vehicle_name(std::string& out, const VehicleName& name);

}  // namespace kelvo::game::vehicle

namespace kelvo::game::json {

template <>
struct RecordTraits<vehicle::VehicleName> {
  static constexpr std::string_view name = "VehicleName";
  static constexpr auto fields =
      std::make_tuple(required("en", &vehicle::VehicleName::en), required("fa", &vehicle::VehicleName::fa));
};

template <>
struct RecordTraits<vehicle::VehicleSpec> {
  using T = vehicle::VehicleSpec;
  static constexpr std::string_view name = "VehicleSpec";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("names", &T::names), required("body", &T::body), optional("tire", &T::tire),
      required("wheels", &T::wheels), required("wheelbase", &T::wheelbase), required("radius", &T::radius),
      required("size", &T::size), defaulted("tuning", &T::tuning), required("lamps", &T::lamps),
      optional("tailLamps", &T::tail_lamps), optional("signalLamps", &T::signal_lamps),
      required("headlampColor", &T::headlamp_color), optional("exhaust", &T::exhaust));
};

}  // namespace kelvo::game::json
