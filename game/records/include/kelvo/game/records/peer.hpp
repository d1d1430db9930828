#pragma once
// Another participant of a shared game as the HUD describes it: a remote
// player or a street car the HUD drives. Types and integer ranges are
// enforced; finiteness of the position is the user's concern.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/game/json/record.hpp"

namespace kelvo::game::network {

struct DriverAppearance {
  std::string model;  // character look
  std::optional<std::uint32_t> seed;
  friend bool operator==(const DriverAppearance&, const DriverAppearance&) = default;
};

struct Peer {
  std::string id;
  std::string model;  // vehicle spec id for a car, else a character look
  std::optional<std::uint32_t> appearance_seed;
  std::optional<DriverAppearance> driver;
  std::int8_t signal = 0;  // turn signal; its sign is used
  std::string name;
  std::string weapon;
  bool seated = false;
  float pitch = 0.0f;  // radians
  float reload_ms = 0.0f;
  float reload_remaining = 0.0f;
  bool wreck = false;
  float fall = 0.0f;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float yaw = 0.0f;  // radians
  friend bool operator==(const Peer&, const Peer&) = default;
};

// The peer list of an "updateNetworkPeers" command: one JSON array.
fw::Expected<std::vector<Peer>, json::Error> read_peer_list(std::string_view text);

}  // namespace kelvo::game::network

namespace kelvo::game::json {

template <>
struct RecordTraits<network::DriverAppearance> {
  static constexpr std::string_view name = "DriverAppearance";
  static constexpr auto fields = std::make_tuple(required("model", &network::DriverAppearance::model),
                                                 optional("seed", &network::DriverAppearance::seed));
};

template <>
struct RecordTraits<network::Peer> {
  using T = network::Peer;
  static constexpr std::string_view name = "Peer";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("model", &T::model), optional("appearanceSeed", &T::appearance_seed),
      optional("driver", &T::driver), defaulted("signal", &T::signal), defaulted("name", &T::name),
      defaulted("weapon", &T::weapon), defaulted("seated", &T::seated), defaulted("pitch", &T::pitch),
      defaulted("reloadMs", &T::reload_ms), defaulted("reloadRemaining", &T::reload_remaining),
      defaulted("wreck", &T::wreck), defaulted("fall", &T::fall), required("x", &T::x), required("y", &T::y),
      required("z", &T::z), required("yaw", &T::yaw));
};

}  // namespace kelvo::game::json
