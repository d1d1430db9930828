#pragma once
// The records nested in a vehicle spec: driving tuning, wheels and
// exhaust outlets. Positions are metres in the body frame: x across the car
// (negative x is the car's right side), y up (0 where the wheels stand),
// z forward. No member is range-checked.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/game/json/record.hpp"
#include "kelvo/game/records/vectors.hpp"

namespace kelvo::game::vehicle {

// Every key is optional and keeps its own default; the default record is
// what a vehicle spec without `tuning` drives with.
struct Tuning {
  float mass = 1151.0f;  // kilograms
  float power = 77.0f;
  float grip = 0.84f;
  float integrity = 145.0f;
  float top_kph = 189.0f;
  float zero_to_hundred = 12.0f;  // seconds from rest to 100 km/h
  float lock = 0.55f;
  float speed_fade = 0.082f;
  float response = 8.0f;
  float braking = 7.6f;
  float lean = 1.0f;
  float tire_width = 0.185f;  // metres
  friend bool operator==(const Tuning&, const Tuning&) = default;
};

struct WheelPlacement {
  std::string asset;  // wheel mesh
  Vec3 at{};          // wheel centre
  bool front = false;  // on the front axle
  std::optional<std::string> upright;  // hub carrier mesh
  friend bool operator==(const WheelPlacement&, const WheelPlacement&) = default;
};

struct ExhaustPort {
  Vec3 at{};
  Vec3 direction{};  // as written, not normalised
  float radius = 0.0f;
  friend bool operator==(const ExhaustPort&, const ExhaustPort&) = default;
};

// A JSON array of wheels (the world catalog's top-level `wheels`).
fw::Expected<std::vector<WheelPlacement>, json::Error> read_wheel_placements(std::string_view text);

}  // namespace kelvo::game::vehicle

namespace kelvo::game::json {

template <>
struct RecordTraits<vehicle::Tuning> {
  using T = vehicle::Tuning;
  static constexpr std::string_view name = "Tuning";
  static constexpr auto fields = std::make_tuple(
      defaulted("mass", &T::mass), defaulted("power", &T::power), defaulted("grip", &T::grip),
      defaulted("integrity", &T::integrity), defaulted("topKph", &T::top_kph),
      defaulted("zeroToHundred", &T::zero_to_hundred), defaulted("lock", &T::lock),
      defaulted("speedFade", &T::speed_fade), defaulted("response", &T::response),
      defaulted("braking", &T::braking), defaulted("lean", &T::lean), defaulted("tireWidth", &T::tire_width));
};

template <>
struct RecordTraits<vehicle::WheelPlacement> {
  using T = vehicle::WheelPlacement;
  static constexpr std::string_view name = "WheelPlacement";
  static constexpr auto fields = std::make_tuple(required("asset", &T::asset), required("at", &T::at),
                                                 required("front", &T::front), optional("upright", &T::upright));
};

template <>
struct RecordTraits<vehicle::ExhaustPort> {
  using T = vehicle::ExhaustPort;
  static constexpr std::string_view name = "ExhaustPort";
  static constexpr auto fields = std::make_tuple(required("at", &T::at), required("direction", &T::direction),
                                                 required("radius", &T::radius));
};

}  // namespace kelvo::game::json
