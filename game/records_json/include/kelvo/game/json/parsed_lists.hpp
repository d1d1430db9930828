#pragma once
// Integer lists taken from an already parsed JSON value (HUD command
// arguments): the same integer rules as for text. A non-negative integer
// within range is taken; a negative or too large one fails as an invalid
// value; a number with a fraction or exponent fails as an invalid type. A
// parsed value has no text position, so the errors carry line 0, column 0.

#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "fw/core/expected.hpp"
#include "kelvo/game/json/error.hpp"

namespace kelvo::game::json {

fw::Expected<std::vector<std::uint8_t>, Error> read_u8_list(const nlohmann::json& value);
fw::Expected<std::vector<std::uint32_t>, Error> read_u32_list(const nlohmann::json& value);

}  // namespace kelvo::game::json
