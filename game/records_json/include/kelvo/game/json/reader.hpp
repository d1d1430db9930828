#pragma once
// Game records are read with the JSON core's one-pass reader: its token
// rules, nesting limit and error texts are the game's reading rules. A
// game reader keeps the default short echo of an offending text, since
// some records arrive from outside the program.

#include "kelvo/game/json/error.hpp"
#include "kelvo/platform/json/reader.hpp"

namespace kelvo::game::json {

using kelvo::platform::json::NESTING_LIMIT;
using kelvo::platform::json::Reader;

}  // namespace kelvo::game::json
