/*
 * Raises fatal errors as Fatal exceptions and turns whatever escapes the program's body into a
 * report and an exit code. fatal() and fatal_with_detail() throw, so the stack unwinds up to
 * run_main(), where guarded() catches. fatal_abort() is the way out where throwing is not
 * possible: it reports and ends the process on the spot.
 */
#include "fw/core/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "fw/core/log.hpp"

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
  try {
    FW_ERROR("fw::fatal", "{}", message);
  } catch (...) {
    // Logging is best effort here: the process ends either way.
  }
  std::fprintf(stderr, "fatal: %s\n", message.c_str());
  std::fflush(stderr);
  // Skips static destructors and atexit handlers, which is why stderr is flushed by hand first.
  std::_Exit(FATAL_EXIT_CODE);
}

bool is_unwinding() noexcept { return std::uncaught_exceptions() > 0; }

namespace {

int report_fatal(const Fatal& f) {
  // A logging failure must not replace the error being reported, so it is swallowed and stderr
  // still gets the message.
  try {
    FW_ERROR("fw::fatal", "{}", f.what());
  } catch (...) {
  }
  std::fprintf(stderr, "fatal: %s at %s:%u\n", f.what(), f.location().file_name(),
               static_cast<unsigned>(f.location().line()));
  std::fflush(stderr);
  return FATAL_EXIT_CODE;
}

int report_exception(const char* what) {
  try {
    FW_ERROR("fw::fatal", "uncaught exception: {}", what);
  } catch (...) {
  }
  std::fprintf(stderr, "fatal: uncaught exception: %s\n", what);
  std::fflush(stderr);
  return FATAL_EXIT_CODE;
}

[[noreturn]] void terminate_with_101() noexcept {
  std::fprintf(stderr, "fatal: std::terminate called\n");
  std::fflush(stderr);
  std::_Exit(FATAL_EXIT_CODE);
}

template <class F>
int guarded(F&& body) {
  // Covers what the catch clauses cannot see, such as an exception leaving a noexcept function or
  // another thread; the process then still ends with FATAL_EXIT_CODE.
  std::set_terminate(terminate_with_101);
  try {
    return body();
  } catch (const Fatal& f) {
    // Caught ahead of the general handlers so the report keeps the source location.
    return report_fatal(f);
  } catch (const std::exception& e) {
    return report_exception(e.what());
  } catch (...) {
    return report_exception("unknown exception");
  }
}

}  // namespace

int run_main(int (*body)(int, char**), int argc, char** argv) {
  return guarded([&] { return body(argc, argv); });
}

int run_main(const std::function<void()>& body) {
  return guarded([&] {
    body();
    return 0;
  });
}

}  // namespace fw
