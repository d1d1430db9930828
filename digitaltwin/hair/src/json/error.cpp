#include "kelvo/digitaltwin/hair/read_error.hpp"

namespace kelvo::digitaltwin::hair {

std::string ReadError::to_string() const {
  std::string out = message;
  out.append(" at line ");
  out.append(std::to_string(line));
  out.append(" column ");
  out.append(std::to_string(column));
  return out;
}

}  // namespace kelvo::digitaltwin::hair
