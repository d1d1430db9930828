/*
 * Builds the CoreError values the core reports and turns them into text. Every builder goes
 * through make, which sets kind, class and message; some then add an encoder state, shader detail,
 * source or members. Wrapping or collecting errors carries the class of the cause upward, so the
 * outer error still tells how serious the failure was.
 */
#include "kelvo/gpu_core/error.hpp"

#include <utility>

namespace kelvo::gpu_core {

const char* error_class_name(ErrorClass c) {
  switch (c) {
    case ErrorClass::Internal: return "internal";
    case ErrorClass::OutOfMemory: return "out of memory";
    case ErrorClass::Validation: return "validation";
    case ErrorClass::DeviceLost: return "device lost";
  }
  return "?";
}

const char* encoder_state_error_text(EncoderStateError e) {
  switch (e) {
    case EncoderStateError::Invalid: return "Encoder is invalid";
    case EncoderStateError::Ended: return "Encoding must not have ended";
    case EncoderStateError::Locked: return "Encoder is locked by a previously created render/compute pass. Before recording any new commands, the pass must be ended.";
    case EncoderStateError::Unlocked: return "Encoder is not currently locked. A pass can only be ended while the encoder is locked.";
    case EncoderStateError::Submitted: return "This command buffer has already been submitted.";
  }
  return "?";
}

// Follows source from the outermost error inwards, giving for example "Pass command draw was
// refused: Encoding must not have ended". The members of a collection are not visited, so it
// contributes only its count.
std::string CoreError::full_text() const {
  std::string out = message;
  for (const CoreError* s = source.get(); s != nullptr; s = s->source.get()) {
    out += ": ";
    out += s->message;
  }
  return out;
}

namespace {
CoreError make(ErrorKind kind, ErrorClass cls, std::string message) {
  CoreError e;
  e.kind = kind;
  e.error_class = cls;
  e.message = std::move(message);
  return e;
}
// Ranks classes for error_collection; only the order of the numbers matters.
int severity(ErrorClass c) {
  switch (c) {
    case ErrorClass::DeviceLost: return 3;
    case ErrorClass::OutOfMemory: return 2;
    case ErrorClass::Internal: return 1;
    case ErrorClass::Validation: return 0;
  }
  return 0;
}
}  // namespace

CoreError validation_error(std::string message) { return make(ErrorKind::Validation, ErrorClass::Validation, std::move(message)); }

CoreError validation_error(std::string message, CoreError source) {
  CoreError e = validation_error(std::move(message));
  // Read before source is moved from on the next line. The kind stays Validation, but a wrapped
  // OutOfMemory error keeps its OutOfMemory class.
  e.error_class = source.error_class;
  e.source = std::make_shared<const CoreError>(std::move(source));
  return e;
}

CoreError invalid_id_error(std::string object_name) {
  return make(ErrorKind::InvalidId, ErrorClass::Validation, object_name + " is invalid");
}
CoreError out_of_memory_error(std::string message) { return make(ErrorKind::OutOfMemory, ErrorClass::OutOfMemory, std::move(message)); }
CoreError device_lost_error(std::string message) { return make(ErrorKind::DeviceLost, ErrorClass::DeviceLost, std::move(message)); }
CoreError internal_error(std::string message) { return make(ErrorKind::Internal, ErrorClass::Internal, std::move(message)); }

CoreError encoder_state_error(EncoderStateError state) {
  CoreError e = make(ErrorKind::EncoderState, ErrorClass::Validation, encoder_state_error_text(state));
  e.encoder_state = state;
  return e;
}

// The cause is stored twice: as encoder_state for code that tests it, and as a source error so
// that full_text spells it out.
CoreError pass_state_error(std::string command, EncoderStateError cause) {
  CoreError e = make(ErrorKind::PassState, ErrorClass::Validation, "Pass command " + command + " was refused");
  e.encoder_state = cause;
  e.source = std::make_shared<const CoreError>(encoder_state_error(cause));
  return e;
}

CoreError shader_error(ShaderErrorKind kind, std::string message, std::vector<SourceLocation> spans) {
  // A Generation failure is classed as internal; every other shader error kind counts as
  // validation.
  ErrorClass cls = kind == ShaderErrorKind::Generation ? ErrorClass::Internal : ErrorClass::Validation;
  CoreError e = make(ErrorKind::ShaderModule, cls, std::move(message));
  e.shader = ShaderErrorDetail{kind, std::move(spans)};
  return e;
}

CoreError error_collection(std::vector<CoreError> members) {
  // Validation is the lowest rank, so it is the starting class and what an empty list ("0 errors")
  // keeps.
  CoreError e = make(ErrorKind::Collection, ErrorClass::Validation,
                     std::to_string(members.size()) + " errors");
  for (const CoreError& m : members) {
    // Strictly greater, so the worst class wins: Validation, OutOfMemory, Internal (0, 2, 1) ends
    // as OutOfMemory. This must run before members is moved into the result.
    if (severity(m.error_class) > severity(e.error_class)) e.error_class = m.error_class;
  }
  e.members = std::move(members);
  return e;
}

CoreError buffer_access_error(std::string message) {
  return make(ErrorKind::BufferAccess, ErrorClass::Validation, std::move(message));
}

}  // namespace kelvo::gpu_core
