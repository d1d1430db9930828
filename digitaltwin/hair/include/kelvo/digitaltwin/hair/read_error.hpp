#pragma once
// The one error a read of a built-in hair document can end with is the
// JSON core's: what went wrong and where (see kelvo/platform/json/error.hpp
// for the kinds and positions).

#include "kelvo/platform/json/error.hpp"

namespace kelvo::digitaltwin::hair {

using ReadError = kelvo::platform::json::Error;
using ReadErrorKind = kelvo::platform::json::ErrorKind;

}  // namespace kelvo::digitaltwin::hair
