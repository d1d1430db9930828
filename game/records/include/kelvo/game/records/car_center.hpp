#pragma once
// The car-centre records: where each car centre stands (`CarCenter`) and
// the stand built at each (`Stand`, made of `Finish`, `Profile` and
// `Stroke`). Values are read as they stand; the builder checks that every
// finish index names a finish.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/game/json/record.hpp"
#include "kelvo/game/records/vectors.hpp"

namespace kelvo::game::car_centers {

struct CarCenter {
  std::string id;
  Vec2 at{};           // x, z on the ground plane
  float yaw = 0.0f;    // radians about the vertical axis
  friend bool operator==(const CarCenter&, const CarCenter&) = default;
};

struct Finish {
  Vec3 color{};
  float metallic = 0.0f;
  float roughness = 0.0f;
  // None is not the same as (0, 0, 0): only a present emission glows.
  std::optional<Vec3> emissive;
  friend bool operator==(const Finish&, const Finish&) = default;
};

struct Profile {
  std::uint64_t finish = 0;             // index into Stand::finishes
  std::uint64_t sides = 0;
  std::optional<std::uint64_t> repeat;  // none means one copy
  bool front = false;
  Vec3 at{0.0f, 0.0f, 0.0f};
  std::vector<Vec2> rings;
  friend bool operator==(const Profile&, const Profile&) = default;
};

struct Stroke {
  std::uint64_t finish = 0;
  std::uint64_t repeat = 0;
  float radius = 0.0f;
  std::vector<Vec3> points;
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

struct Stand {
  std::vector<Finish> finishes;
  std::vector<Profile> profiles;
  std::vector<Stroke> strokes;
  friend bool operator==(const Stand&, const Stand&) = default;
};

// The car-centre list: one JSON array of CarCenter, nothing after it.
fw::Expected<std::vector<CarCenter>, json::Error> read_car_center_list(std::string_view text);
// The stand: one Stand record, nothing after it.
fw::Expected<Stand, json::Error> read_stand(std::string_view text);

}  // namespace kelvo::game::car_centers

namespace kelvo::game::json {

template <>
struct RecordTraits<car_centers::CarCenter> {
  using T = car_centers::CarCenter;
  static constexpr std::string_view name = "CarCenter";
  static constexpr auto fields =
      std::make_tuple(required("id", &T::id), required("at", &T::at), required("yaw", &T::yaw));
};

template <>
struct RecordTraits<car_centers::Finish> {
  using T = car_centers::Finish;
  static constexpr std::string_view name = "Finish";
  static constexpr auto fields = std::make_tuple(required("color", &T::color), required("metallic", &T::metallic),
                                                 required("roughness", &T::roughness),
                                                 optional("emissive", &T::emissive));
};

template <>
struct RecordTraits<car_centers::Profile> {
  using T = car_centers::Profile;
  static constexpr std::string_view name = "Profile";
  static constexpr auto fields =
      std::make_tuple(required("finish", &T::finish), required("sides", &T::sides), optional("repeat", &T::repeat),
                      defaulted("front", &T::front), defaulted("at", &T::at), required("rings", &T::rings));
};

template <>
struct RecordTraits<car_centers::Stroke> {
  using T = car_centers::Stroke;
  static constexpr std::string_view name = "Stroke";
  static constexpr auto fields = std::make_tuple(required("finish", &T::finish), required("repeat", &T::repeat),
                                                 required("radius", &T::radius), required("points", &T::points));
};

template <>
struct RecordTraits<car_centers::Stand> {
  using T = car_centers::Stand;
  static constexpr std::string_view name = "Stand";
  static constexpr auto fields = std::make_tuple(
      required("finishes", &T::finishes), required("profiles", &T::profiles), required("strokes", &T::strokes));
};

}  // namespace kelvo::game::json
