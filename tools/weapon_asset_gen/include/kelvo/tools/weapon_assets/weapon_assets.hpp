#pragma once
// The weapon models the game loads: "weapon-<id>.glb" for every prop id and
// "weapon-<id>-detail.glb" for the nine roster weapons. Small box models,
// deterministic from the id: a body box, a grip box, and the four named
// attachment nodes the prop mount looks for ("muzzle", "aim-sight",
// "support-hand", "magazine" with one boxed child). The detail model adds a
// sight box on top.

#include <array>
#include <string>
#include <string_view>

namespace kelvo::tools::weapon_assets {

// The prop catalog, in its order (the roster's nine ids among them).
inline constexpr std::array<std::string_view, 25> PROP_IDS = {
    "willow", "mist",  "lantern", "spark", "reed",  "rain",  "gust",       "ripple", "caspian",
    "cedar",  "storm", "north",   "ember", "cloud", "thunder", "ridge",    "heron",  "moon",
    "echo",   "watchtower", "blade", "karambit", "kukri", "machete", "baton"};
inline constexpr std::array<std::string_view, 9> ROSTER_IDS = {
    "willow", "cedar", "lantern", "spark", "reed", "rain", "ripple", "caspian", "watchtower"};

// The binary glTF bytes of one model; empty when the writer fails.
std::string weapon_glb(std::string_view id, bool detail);

// "weapon-<id>.glb" / "weapon-<id>-detail.glb".
std::string weapon_file_name(std::string_view id, bool detail);

}  // namespace kelvo::tools::weapon_assets
