#pragma once
// The game's shader assets: loaded by path from the asset root, listed in
// the asset cache's manifest, one per custom material drawn with its own
// vertex and fragment entry ("vertex", "fragment").

#include <array>
#include <string_view>

namespace kelvo::game::shaders {

inline constexpr std::array<std::string_view, 3> ASSET_SHADERS{"rain.wesl", "clouds.wesl", "rivers.wesl"};

// The material bind group every custom material uses.
inline constexpr unsigned MATERIAL_BIND_GROUP = 3;

// True for the names above.
bool is_asset_shader(std::string_view name) noexcept;

}  // namespace kelvo::game::shaders
