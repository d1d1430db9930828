/*
 * Drives one failing buffer creation through a matrix of error class, scope arrangement and
 * handler presence, and checks where the error ends up. routing_cases computes the expected
 * outcome of each combination; the test body installs the handler, pushes the scopes, injects the
 * fault, creates the buffer, pops the scopes from the inside out and compares. For the
 * cross-thread arrangement two promises keep the other thread's scope open while the error is
 * raised. The label, operation and messages used by the body and by expected_text have to agree.
 */
#include <future>
#include <thread>

#include "fixture.hpp"
#include "fw/testing/log_capture.hpp"

namespace kelvo::gpu_api::testing {
namespace {

// "Here" means the thread that creates the buffer. In OtherKindInsideMatching the error must pass
// over the inner scope, whose filter does not fit, and land in the outer one.
enum class Scopes { None, MatchingHere, OtherKindHere, MatchingOtherThread, OtherKindInsideMatching };
// Dropped means that no scope, no handler and no fatal error shows the failure.
enum class Outcome { Captured, Handler, Fatal, Dropped };

struct RoutingCase {
  ErrorClass error_class;
  Scopes scopes;
  bool handler;
  Outcome expected;
};

// Device loss has no filter of its own here. It is paired with Validation so that the matching
// arrangements prove that even a validation scope does not capture it.
ErrorScopeFilter filter_for(ErrorClass c) {
  switch (c) {
    case ErrorClass::OutOfMemory: return ErrorScopeFilter::OutOfMemory;
    case ErrorClass::Internal: return ErrorScopeFilter::Internal;
    case ErrorClass::Validation:
    case ErrorClass::DeviceLost: return ErrorScopeFilter::Validation;
  }
  return ErrorScopeFilter::Validation;
}
// The result differs from filter_for for each class: OutOfMemory gives Validation, and the other
// three, which filter_for maps to Internal or Validation, give OutOfMemory.
ErrorScopeFilter other_filter(ErrorClass c) {
  return c == ErrorClass::OutOfMemory ? ErrorScopeFilter::Validation : ErrorScopeFilter::OutOfMemory;
}

gpu_core::CoreError core_error(ErrorClass c) {
  switch (c) {
    case ErrorClass::Validation: return gpu_core::validation_error("Buffer size 3 is not aligned");
    case ErrorClass::OutOfMemory: return gpu_core::out_of_memory_error("Host memory budget exhausted");
    case ErrorClass::Internal: return gpu_core::internal_error("Translator gave up");
    case ErrorClass::DeviceLost: return gpu_core::device_lost_error("Device was lost");
  }
  return gpu_core::validation_error("?");
}

// Out-of-memory text carries no operation, label or message. An internal error still reads
// "Validation Error" in its heading, with "Translator gave up" as the indented cause. The text for
// DeviceLost is never compared, as its cases expect Dropped.
std::string expected_text(ErrorClass c) {
  if (c == ErrorClass::OutOfMemory) return "Out of Memory";
  return "Validation Error\n\nCaused by:\n  In Device::create_buffer, label = 'vertices'\n    " + core_error(c).message +
         "\n";
}

class ErrorRouting : public ApiTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(ErrorRouting, error_reaches_scope_handler_or_fatal_default) {
  const RoutingCase c = GetParam();
  std::shared_ptr<std::vector<std::string>> seen;
  if (c.handler) seen = install_recording_handler();

  std::promise<void> pushed, reported;
  std::promise<std::optional<Error>> other_result;
  std::thread other;
  // The optionals keep the handles alive past the branches below; a handle destroyed at the end of
  // its branch would pop its scope before the error is raised.
  std::optional<ErrorScopeHandle> outer, inner;
  if (c.scopes == Scopes::MatchingOtherThread) {
    other = std::thread([&] {
      auto scope = device().push_error_scope(filter_for(c.error_class));
      pushed.set_value();
      // Popping before this signal would close the scope too early, and the case would pass
      // without testing anything.
      reported.get_future().wait();
      other_result.set_value(std::move(scope).pop().poll());
    });
    // Without this wait the buffer could be created before the other thread has pushed its scope.
    pushed.get_future().wait();
  } else if (c.scopes == Scopes::MatchingHere) {
    outer.emplace(device().push_error_scope(filter_for(c.error_class)));
  } else if (c.scopes == Scopes::OtherKindHere) {
    outer.emplace(device().push_error_scope(other_filter(c.error_class)));
  } else if (c.scopes == Scopes::OtherKindInsideMatching) {
    outer.emplace(device().push_error_scope(filter_for(c.error_class)));
    inner.emplace(device().push_error_scope(other_filter(c.error_class)));
  }

  core().inject_fault("device_create_buffer", core_error(c.error_class));
  // The request itself is a valid one; the refusal comes from the injected fault.
  auto create = [&] { (void)device().create_buffer(BufferDescriptor{"vertices", 64, gpu_core::buffer_usage::VERTEX}); };
  if (c.expected == Outcome::Fatal) {
    // The capture has to exist before the creation, since the notice about the fatal default is
    // logged on the way to the fatal error.
    fw::testing::LogCapture log;
    EXPECT_FATAL(create(), "webvane error: " + expected_text(c.error_class) + "\n");
    EXPECT_TRUE(log.contains("Handling webvane errors as fatal by default"));
  } else {
    create();
  }
  if (c.scopes == Scopes::MatchingOtherThread) {
    reported.set_value();
    other.join();
    EXPECT_FALSE(other_result.get_future().get().has_value()) << "another thread's scope saw the error";
  }
  std::optional<Error> captured;
  // Scopes must be popped in reverse order of pushing, so the inner one goes first, and it must
  // have nothing to show.
  if (inner) {
    EXPECT_FALSE(std::move(*inner).pop().poll().has_value());
  }
  if (outer) captured = std::move(*outer).pop().poll();

  switch (c.expected) {
    case Outcome::Captured:
      ASSERT_TRUE(captured.has_value());
      EXPECT_EQ(captured->text(), expected_text(c.error_class));
      // The list is null when the case has no handler, hence the test before use.
      if (seen) {
        EXPECT_TRUE(seen->empty());
      }
      break;
    case Outcome::Handler:
      EXPECT_FALSE(captured.has_value());
      ASSERT_TRUE(seen);
      ASSERT_EQ(seen->size(), 1u);
      EXPECT_EQ(seen->front(), expected_text(c.error_class));
      break;
    case Outcome::Fatal:
      // The fatal text was compared when the buffer was created; what remains is that a
      // non-matching scope stayed empty.
      EXPECT_FALSE(captured.has_value());
      break;
    case Outcome::Dropped:
      EXPECT_FALSE(captured.has_value());
      if (seen) {
        EXPECT_TRUE(seen->empty());
      }
      break;
  }
}

// Gives 4 classes x 5 arrangements x 2 handler settings = 40 cases. The order of the tests below
// matters: device loss comes first because it is dropped even under a matching scope, and a
// matching scope on this thread comes before the handler.
std::vector<RoutingCase> routing_cases() {
  std::vector<RoutingCase> out;
  for (ErrorClass cls : {ErrorClass::Validation, ErrorClass::OutOfMemory, ErrorClass::Internal, ErrorClass::DeviceLost}) {
    for (Scopes s : {Scopes::None, Scopes::MatchingHere, Scopes::OtherKindHere, Scopes::MatchingOtherThread,
                     Scopes::OtherKindInsideMatching}) {
      for (bool handler : {false, true}) {
        Outcome o;
        if (cls == ErrorClass::DeviceLost) {
          o = Outcome::Dropped;
        } else if (s == Scopes::MatchingHere || s == Scopes::OtherKindInsideMatching) {
          o = Outcome::Captured;
        } else {
          // Example: Validation with OtherKindHere and no handler is Fatal; the same case with a
          // handler is Handler.
          o = handler ? Outcome::Handler : Outcome::Fatal;
        }
        out.push_back({cls, s, handler, o});
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Matrix, ErrorRouting, ::testing::ValuesIn(routing_cases()));


}  // namespace
}  // namespace kelvo::gpu_api::testing
