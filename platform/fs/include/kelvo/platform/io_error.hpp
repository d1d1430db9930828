#pragma once
// An operating-system I/O failure as the platform layer reports it: the
// system's text for the error number, or a text of its own for failures that
// have no number (a write that accepts no bytes).

#include <string>
#include <system_error>

namespace kelvo::platform {

struct IoError {
  // 0 when the failure has no system error number.
  int os_error = 0;
  std::string message;

  static IoError from_errno(int err) { return IoError{err, std::generic_category().message(err)}; }
  static IoError from_code(const std::error_code& ec) { return IoError{ec.value(), ec.message()}; }

  friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace kelvo::platform
