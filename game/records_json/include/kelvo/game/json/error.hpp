#pragma once
// The one error a record read can end with is the JSON core's: what went
// wrong and where (see kelvo/platform/json/error.hpp for the positions).

#include "kelvo/platform/json/error.hpp"

namespace kelvo::game::json {

using kelvo::platform::json::Error;
using kelvo::platform::json::ErrorKind;

}  // namespace kelvo::game::json
