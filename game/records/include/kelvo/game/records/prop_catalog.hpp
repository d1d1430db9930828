#pragma once
// The weapon and hand-prop names the game has a prop model for, in catalog
// order. Names are compared exactly by their users.

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::game::network {

// The built-in catalog text: one compact JSON array of strings.
std::string_view prop_catalog_text();

// Parses the built-in text; a text that is not a JSON array of strings
// stops the program with "Kelvo prop catalog".
std::vector<std::string> prop_catalog();

}  // namespace kelvo::game::network
