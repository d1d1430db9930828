#pragma once
// Errors of the GPU core. Every refusal is a CoreError: a text form, an
// optional source (the cause, itself a CoreError) and, for a collection, the
// member errors. Each error carries the class the front end routes it by.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::gpu_core {

// Routing class of an error. Lost devices are not reported to error scopes;
// out-of-memory and internal errors are caught by their own scope filters.
enum class ErrorClass : std::uint8_t { Internal, OutOfMemory, Validation, DeviceLost };

const char* error_class_name(ErrorClass c);

// Why an encoder refused a command outright (reported at once, not at finish).
enum class EncoderStateError : std::uint8_t {
  Invalid,    // the encoder was refused at creation or later invalidated
  Ended,      // finish already ran
  Locked,     // a pass is open on it
  Unlocked,   // a pass ended although none was open
  Submitted,  // its command buffer was already submitted
};

const char* encoder_state_error_text(EncoderStateError e);

// Kinds of shader-module refusal; the front end turns each into compilation
// messages differently (a parse error has a location, generation none).
enum class ShaderErrorKind : std::uint8_t {
  Parse,
  Validation,
  Generation,
  MissingFeatures,
  BindGroupLimit,
};

// A span of WGSL source as the translator reports it: 1-based line and
// column (position in the line, in bytes), byte offset and length.
struct SourceLocation {
  std::uint32_t line_number = 0;
  std::uint32_t line_position = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
};

struct ShaderErrorDetail {
  ShaderErrorKind kind = ShaderErrorKind::Validation;
  std::vector<SourceLocation> spans;  // Parse: exactly one; Validation: zero or more
};

enum class ErrorKind : std::uint8_t {
  InvalidId,       // an id that was refused, dropped, or of a destroyed object
  Validation,      // a descriptor or command broke a rule
  OutOfMemory,     // device (host) memory budget exhausted
  DeviceLost,      // the device was lost; everything on it fails so
  EncoderState,    // see EncoderStateError
  PassState,       // a pass command on an ended pass or invalid encoder
  ShaderModule,    // see ShaderErrorDetail
  Collection,      // several errors at once (members)
  Internal,        // translator failure or injected internal fault
  Timeout,         // poll waited too long
  WrongSubmissionIndex,
  BufferAccess,    // mapping refused or aborted
};

struct CoreError {
  ErrorKind kind = ErrorKind::Validation;
  ErrorClass error_class = ErrorClass::Validation;
  std::string message;                       // this level's text form
  std::shared_ptr<const CoreError> source;   // the cause, if any
  std::vector<CoreError> members;            // Collection only
  std::optional<EncoderStateError> encoder_state;
  std::optional<ShaderErrorDetail> shader;

  const std::string& text() const { return message; }
  bool is_collection() const { return kind == ErrorKind::Collection; }
  // The text form followed by every source's text, joined with ": ".
  std::string full_text() const;
};

// Builders; each sets kind, class and text consistently.
CoreError validation_error(std::string message);
CoreError validation_error(std::string message, CoreError source);
CoreError invalid_id_error(std::string object_name);
CoreError out_of_memory_error(std::string message);
CoreError device_lost_error(std::string message);
CoreError internal_error(std::string message);
CoreError encoder_state_error(EncoderStateError state);
// A pass command refused because of its encoder's state: the text names the
// command, the source is the encoder-state error.
CoreError pass_state_error(std::string command, EncoderStateError cause);
CoreError shader_error(ShaderErrorKind kind, std::string message, std::vector<SourceLocation> spans = {});
// Collection: the class is the most severe of the members' (device lost,
// then out of memory, then internal, then validation).
CoreError error_collection(std::vector<CoreError> members);
CoreError buffer_access_error(std::string message);

// Failures of the calls that return their error instead of reporting it.
struct RequestAdapterError {
  std::string message;  // "No suitable adapter found" and why
};
struct RequestDeviceError {
  CoreError error;
};
struct CreateSurfaceError {
  std::string message;
};
struct PollError {
  enum class Kind : std::uint8_t { Timeout, WrongSubmissionIndex, Device };
  Kind kind = Kind::Timeout;
  std::uint64_t requested = 0;       // WrongSubmissionIndex: the index asked for
  std::uint64_t last_successful = 0; // WrongSubmissionIndex: last good index
  std::optional<CoreError> device_error;
};

}  // namespace kelvo::gpu_core
