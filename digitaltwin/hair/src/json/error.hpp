#pragma once
// The reader's error is the public ReadError of the hair documents.

#include "kelvo/digitaltwin/hair/read_error.hpp"

namespace kelvo::digitaltwin::hair::json {

using Error = ReadError;
using ErrorKind = ReadErrorKind;

}  // namespace kelvo::digitaltwin::hair::json
