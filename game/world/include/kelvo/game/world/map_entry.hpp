#pragma once
// Lookups in the city's catalogs and streaming maps where a missing key
// means the catalogs and the streaming state disagree: an impossible state
// that stops the program ("no entry found for key") instead of guessing.

#include <string>
#include <string_view>

#include "fw/core/fatal.hpp"

namespace kelvo::game::world {

inline constexpr std::string_view NO_ENTRY_FOR_KEY = "no entry found for key";

template <class Map, class Key>
const typename Map::mapped_type& entry_or_stop(const Map& map, const Key& key) {
  const auto it = map.find(key);
  if (it == map.end()) fw::fatal(std::string(NO_ENTRY_FOR_KEY));
  return it->second;
}

}  // namespace kelvo::game::world
