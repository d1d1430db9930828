#include "fw/core/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace fw {

Fatal::Fatal(std::string message, std::string detail, std::source_location location)
    : message_(std::move(message)), detail_(std::move(detail)), location_(location) {
  what_ = detail_.empty() ? message_ : message_ + ": " + detail_;
}

void fatal(std::string message, std::source_location location) {
  throw Fatal(std::move(message), std::string(), location);
}

void fatal_with_detail(std::string message, std::string detail, std::source_location location) {
  throw Fatal(std::move(message), std::move(detail), location);
}

void fatal_abort(const std::string& message) noexcept {
  std::fprintf(stderr, "fatal: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(FATAL_EXIT_CODE);
}

bool is_unwinding() noexcept { return std::uncaught_exceptions() > 0; }

int run_main(int (*body)(int, char**), int argc, char** argv) {
  try {
    return body(argc, argv);
  } catch (const Fatal& f) {
    std::fprintf(stderr, "fatal: %s at %s:%u\n", f.what(), f.location().file_name(),
                 static_cast<unsigned>(f.location().line()));
    std::fflush(stderr);
    return FATAL_EXIT_CODE;
  }
}

}  // namespace fw
