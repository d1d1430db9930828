#pragma once
// The built-in JSON texts of the game's data records, held in the program.
// Each is read once at start-up by its user; a text that fails to read
// stops the program with the user's message and the reader's error.

#include <string_view>

namespace kelvo::game::builtin {

// {"channels":[...],"bridges":[...]} on one line (the river map).
std::string_view river_layout_json();
// {"size":320,"cells":[DistrictAsset...]} (the district catalog).
std::string_view district_catalog_json();
// {"size":48,"cells":[RawCell...],"vehicles":[VehicleSpec...]} (the world
// catalog document).
std::string_view world_catalog_json();
// [CarCenter...] (the car-centre list).
std::string_view car_centers_json();
// One Stand, CR LF line ends.
std::string_view car_center_stand_json();
// One Score, LF line ends, two-space indentation.
std::string_view firework_score_json();
// [[x, y, z, kind]...], one lamp a line (the street lamps).
std::string_view street_lamps_json();
// [[[x, z], angle]...] (the street benches).
std::string_view street_benches_json();

}  // namespace kelvo::game::builtin
