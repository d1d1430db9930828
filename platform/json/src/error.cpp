#include "kelvo/platform/json/error.hpp"

namespace kelvo::platform::json {

std::string Error::to_string() const {
  std::string out = message;
  out.append(" at line ");
  out.append(std::to_string(line));
  out.append(" column ");
  out.append(std::to_string(column));
  return out;
}

}  // namespace kelvo::platform::json
