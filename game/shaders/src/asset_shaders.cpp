/*
 * Looks a name up in the fixed list by exact, case-sensitive comparison of the whole string.
 */
#include "kelvo/game/shaders/asset_shaders.hpp"

#include <algorithm>

namespace kelvo::game::shaders {

bool is_asset_shader(std::string_view name) noexcept {
  return std::find(ASSET_SHADERS.begin(), ASSET_SHADERS.end(), name) != ASSET_SHADERS.end();
}

}  // namespace kelvo::game::shaders
