#pragma once
// The fatal stop: the one way the program ends on a programmer or
// configuration error. It throws fw::Fatal so that a test can catch it and
// compare the exact message; fw::run_main turns it into exit code 101.

#include <exception>
#include <functional>
#include <source_location>
#include <string>

namespace fw {

inline constexpr int FATAL_EXIT_CODE = 101;

class Fatal : public std::exception {
public:
  Fatal(std::string message, std::string detail, std::source_location location);

  const std::string& message() const noexcept { return message_; }
  const std::string& detail() const noexcept { return detail_; }
  const std::source_location& location() const noexcept { return location_; }
  // The message, or "message: detail" when a detail is present.
  const char* what() const noexcept override { return what_.c_str(); }

private:
  std::string message_;
  std::string detail_;
  std::source_location location_;
  std::string what_;
};

[[noreturn]] void fatal(std::string message,
                        std::source_location location = std::source_location::current());
[[noreturn]] void fatal_with_detail(std::string message, std::string detail,
                                    std::source_location location = std::source_location::current());

// For paths where throwing is not possible (destructors, a stack that is
// already unwinding): writes the message to stderr and ends the process with
// exit code 101 at once.
[[noreturn]] void fatal_abort(const std::string& message) noexcept;

// True while an exception is in flight on this thread, so RAII types can
// choose a release path that never throws.
bool is_unwinding() noexcept;

// Runs the program body; a fatal stop that reaches it is logged at error
// level (target "fw::fatal"), written to stderr as
// "fatal: {what} at {file}:{line}" and becomes exit code 101. Any other
// escaping exception, and std::terminate, also end with 101.
int run_main(int (*body)(int, char**), int argc, char** argv);
// The same for a body without arguments; returns 0 when the body returns
// (its value, if any, is ignored).
int run_main(const std::function<void()>& body);

}  // namespace fw

#define FW_ASSERT(cond, text)                  \
  do {                                         \
    if (!(cond)) ::fw::fatal(std::string(text)); \
  } while (false)
