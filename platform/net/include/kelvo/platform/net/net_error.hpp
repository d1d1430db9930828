#pragma once
// What a socket call reports when it fails: the operation and the system's
// error number. Never carries data that passed through the socket, so it is
// safe to log.

#include <string>

namespace kelvo::platform {

struct NetError {
  // "connect", "send", "recv", "dup", "setsockopt", "bind", "listen", "accept", ...
  std::string operation;
  // errno on POSIX, the WSA code on Windows; 0 when the peer closed or the
  // call ran out of time.
  int os_code = 0;
  bool timed_out = false;

  std::string to_string() const;
};

}  // namespace kelvo::platform
