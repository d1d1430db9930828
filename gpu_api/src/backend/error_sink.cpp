/*
 * Turns errors from the core into printable reports and decides who receives them. handle_error
 * wraps a core error with its operation and label, and ErrorSink::deliver hands the result to the
 * innermost matching scope of the calling thread, else to the installed handler, else to
 * default_error_handler, which ends in a fatal error. The scope stacks, keyed by thread id, and
 * the handler share one lock-guarded state. Scopes must be popped in reverse order on the thread
 * that pushed them.
 */
#include <limits>

#include "fw/core/log.hpp"
#include "kelvo/gpu_api/error.hpp"

namespace kelvo::gpu_api {

namespace {

constexpr const char* LOG_TARGET = "kelvo::gpu_api";

// Writes an error and then its chain of sources, two spaces deeper per step down. A collection
// adds no text of its own: its members are written at the collection's level, as siblings. Started
// at level 1, an error with one source gives entries indented by 2 and 4 spaces.
void write_tree(std::string& out, const gpu_core::CoreError& e, std::size_t level) {
  if (e.is_collection()) {
    for (const auto& m : e.members) write_tree(out, m, level);
    return;
  }
  out.append(2 * level, ' ');
  out += e.text();
  out += '\n';
  if (e.source) write_tree(out, *e.source, level + 1);
}

constexpr const char* HEADING = "Validation Error\n\nCaused by:\n";

bool matches(ErrorScopeFilter f, Error::Kind k) {
  switch (f) {
    case ErrorScopeFilter::OutOfMemory: return k == Error::Kind::OutOfMemory;
    case ErrorScopeFilter::Validation: return k == Error::Kind::Validation;
    case ErrorScopeFilter::Internal: return k == Error::Kind::Internal;
  }
  return false;
}

}  // namespace

std::string ContextError::text() const {
  std::string out = "In ";
  out += operation;
  if (!label.empty()) {
    out += ", label = '";
    out += label;
    out += "'";
  }
  return out;
}

// deliver leaves the description empty for out-of-memory errors, so their text is fixed here.
std::string Error::text() const {
  if (kind == Kind::OutOfMemory) return "Out of Memory";
  return description;
}

std::string describe_error(const ContextError& error) {
  std::string out = HEADING;
  out += "  ";
  out += error.text();
  out += '\n';
  // The context text above already takes the two-space indent of level 1, so its cause starts at
  // level 2, four spaces in.
  write_tree(out, error.source, 2);
  return out;
}

std::string describe_error(const gpu_core::CoreError& error) {
  std::string out = HEADING;
  write_tree(out, error, 1);
  return out;
}

// Returns the depth before the push: the first scope on a thread gets index 0, the third gets 2.
// pop_error_scope needs that same number back.
std::uint32_t ErrorSink::push_error_scope(ErrorScopeFilter filter) {
  auto state = state_.lock().ignore_poison();
  auto& stack = state->scopes[std::this_thread::get_id()];
  const std::size_t len = stack.size();
  if (len > std::numeric_limits<std::uint32_t>::max()) {
    fw::fatal("Greater than 2^32 nested error scopes: out of range integral type conversion attempted");
  }
  stack.push_back(ErrorScope{filter, std::nullopt});
  return static_cast<std::uint32_t>(len);
}

ReadyFuture<std::optional<Error>> ErrorSink::pop_error_scope(std::uint32_t index) {
  std::optional<Error> captured;
  {
    auto state = state_.lock().ignore_poison();
    auto it = state->scopes.find(std::this_thread::get_id());
    // Tested before the index, because size() - 1 would wrap around on an empty stack.
    if (it == state->scopes.end() || it->second.empty()) {
      fw::fatal("Mismatched pop_error_scope call: no error scope for this thread. Error scopes are thread-local.");
    }
    if (index != it->second.size() - 1) {
      fw::fatal("Mismatched pop_error_scope call: error scopes must be popped in reverse order.");
    }
    captured = std::move(it->second.back().error);
    it->second.pop_back();
  }
  return ReadyFuture<std::optional<Error>>(std::move(captured));
}

void ErrorSink::set_handler(std::shared_ptr<const UncapturedErrorHandler> handler) {
  std::shared_ptr<const UncapturedErrorHandler> previous;
  {
    auto state = state_.lock().ignore_poison();
    previous = std::exchange(state->handler, std::move(handler));
    // The previous handler is let go under the lock, as the setter's one step.
    previous.reset();
  }
}

void ErrorSink::deliver(ErrorClass error_class, std::unique_ptr<ContextError> context_error, CallSite site) {
  auto state = state_.lock().ignore_poison();
  Error error;
  switch (error_class) {
    case ErrorClass::Internal:
      error.kind = Error::Kind::Internal;
      error.description = describe_error(*context_error);
      break;
    case ErrorClass::OutOfMemory:
      error.kind = Error::Kind::OutOfMemory;
      break;
    case ErrorClass::Validation:
      error.kind = Error::Kind::Validation;
      error.description = describe_error(*context_error);
      break;
    case ErrorClass::DeviceLost:
      // A lost device is announced through its device-lost callback, never here.
      return;
  }
  // The description has to be built before this move, since describe_error reads the context
  // error.
  error.source = std::move(context_error);

  auto& stack = state->scopes[std::this_thread::get_id()];
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (!matches(it->filter, error.kind)) continue;
    // A scope keeps only its first error. Later matching errors are dropped here and reach neither
    // an outer scope nor the handler.
    if (!it->error) it->error = std::move(error);
    return;
  }
  if (state->handler) {
    // The copied pointer keeps the handler alive if it is replaced during the call. Moving the
    // guard into a short-lived local releases the lock first, so the handler can itself push
    // scopes or report errors through this sink.
    auto handler = state->handler;
    { auto released = std::move(state); }
    (*handler)(std::move(error));
    return;
  }
  default_error_handler(error, site);
}

void handle_error(ErrorSink& sink, ErrorClass error_class, gpu_core::CoreError error, std::string_view label,
                  const char* operation, CallSite site) {
  auto context_error = std::make_unique<ContextError>(ContextError{std::string(label), operation, std::move(error)});
  sink.deliver(error_class, std::move(context_error), site);
}

void handle_encoder_state_error(ErrorSink& sink, gpu_core::EncoderStateError state, const char* operation,
                                CallSite site) {
  handle_error(sink, ErrorClass::Validation, gpu_core::encoder_state_error(state), {}, operation, site);
}

// Goes around the sink, so neither an error scope nor an installed handler can intercept it.
void handle_fatal_error(const gpu_core::CoreError& error, const char* operation, CallSite site) {
  fw::fatal("Error in " + std::string(operation) + ": " + describe_error(error), site);
}

void default_error_handler(const Error& error, CallSite site) {
  if (fw::log_enabled(fw::LogLevel::Error, LOG_TARGET)) {
    FW_ERROR_F(LOG_TARGET, {{"file", std::string(site.file_name())}, {"line", site.line()}},
               "Handling webvane errors as fatal by default");
  }
  fw::fatal("webvane error: " + error.text() + "\n", site);
}

}  // namespace kelvo::gpu_api
