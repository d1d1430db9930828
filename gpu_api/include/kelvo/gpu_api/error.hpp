#pragma once
// Error sinks, error scopes and error reports. Almost no front-end operation
// hands the core's refusal back to its caller: the refusal goes once through
// the owning device's ErrorSink, where the calling thread's innermost matching
// error scope captures it, else the uncaptured-error handler receives it, else
// the default handler stops the program.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fw/core/mutex.hpp"
#include "kelvo/gpu_api/context.hpp"
#include "kelvo/gpu_core/error.hpp"

namespace kelvo::gpu_api {

using ErrorClass = gpu_core::ErrorClass;

// What a report wraps around the core's error: which object (label, empty
// when none) and which operation.
struct ContextError {
  std::string label;
  const char* operation = "";
  gpu_core::CoreError source;

  // "In {operation}" and, with a label, ", label = '{label}'".
  std::string text() const;
};

// What scopes capture and handlers receive.
class Error {
public:
  enum class Kind : std::uint8_t { OutOfMemory, Validation, Internal };

  Kind kind = Kind::Validation;
  std::shared_ptr<const ContextError> source;
  std::string description;  // empty for OutOfMemory

  // "Out of Memory" for OutOfMemory, the description otherwise.
  std::string text() const;
};

enum class ErrorScopeFilter : std::uint8_t { OutOfMemory, Validation, Internal };

struct ErrorScope {
  ErrorScopeFilter filter = ErrorScopeFilter::Validation;
  std::optional<Error> error;  // the first error captured
};

using UncapturedErrorHandler = std::function<void(Error)>;

// One per device, shared with its queue and the records that report errors.
// Scope stacks are per thread: a report is seen only by scopes its own thread
// pushed. The handler runs without the lock, so it may report, push, pop or
// replace itself; the default handler runs with it and never returns.
class ErrorSink {
public:
  ErrorSink() = default;
  ErrorSink(const ErrorSink&) = delete;
  ErrorSink& operator=(const ErrorSink&) = delete;

  std::uint32_t push_error_scope(ErrorScopeFilter filter);
  ReadyFuture<std::optional<Error>> pop_error_scope(std::uint32_t index);
  void set_handler(std::shared_ptr<const UncapturedErrorHandler> handler);

  // The common path once the error is built; see handle_error.
  void deliver(ErrorClass error_class, std::unique_ptr<ContextError> error, CallSite site);

  static std::string debug_text() { return "ErrorSink"; }

private:
  struct State {
    std::unordered_map<std::thread::id, std::vector<ErrorScope>> scopes;
    std::shared_ptr<const UncapturedErrorHandler> handler;
  };
  // A fatal stop inside the lock (the default handler, a mismatched pop)
  // leaves the table consistent, so later users ignore the poison.
  fw::Mutex<State> state_;
};

using SharedErrorSink = std::shared_ptr<ErrorSink>;

// The common error path every operation reports through.
void handle_error(ErrorSink& sink, ErrorClass error_class, gpu_core::CoreError error, std::string_view label,
                  const char* operation, CallSite site);
// An encoder refusing a command for its state: a validation error without label.
void handle_encoder_state_error(ErrorSink& sink, gpu_core::EncoderStateError state, const char* operation,
                                CallSite site);
// For the two operations that cannot go on and have no sink.
[[noreturn]] void handle_fatal_error(const gpu_core::CoreError& error, const char* operation,
                                     CallSite site = CallSite::current());
// "Validation Error\n\nCaused by:\n" and the indented error tree.
std::string describe_error(const ContextError& error);
std::string describe_error(const gpu_core::CoreError& error);
[[noreturn]] void default_error_handler(const Error& error, CallSite site);

}  // namespace kelvo::gpu_api
