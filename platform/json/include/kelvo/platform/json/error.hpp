#pragma once
// The one error a JSON read can end with: what went wrong and where.
// Readers built on this core report it unchanged, so its messages and
// positions are part of their formats.

#include <cstdint>
#include <string>

namespace kelvo::platform::json {

// What kind of violation stopped the read. The message carries the detail;
// the kind lets a caller branch without parsing text.
enum class ErrorKind : std::uint8_t {
  // Malformed JSON: a byte that cannot stand where it stands.
  Syntax,
  // The text ended inside a value.
  Eof,
  // A well-formed value of the wrong JSON kind for the member.
  InvalidType,
  // A value of the right kind outside the member's range.
  InvalidValue,
  // An array (record in array form, tuple or fixed-size array) that ended
  // early.
  InvalidLength,
  // A further element after a complete fixed-size array, or anything but
  // whitespace after the whole value.
  TrailingCharacters,
  // A comma right before a closing bracket or brace.
  TrailingComma,
  // The 128th nested level was opened.
  RecursionLimit,
  DuplicateField,
  MissingField,
  // Bytes in a key or a text value that are not UTF-8, or a broken escape.
  InvalidText,
};

// Position: line counts from 1; column is the 1-based byte column on that
// line of the byte where the violation was found (the opening byte of a
// value of the wrong type or range, the closing bracket of a short array,
// the closing brace of an object missing a key, the opening quote of a
// repeated key, the first byte after the value for trailing characters).
// At the end of the text it is the column just past the last byte.
struct Error {
  ErrorKind kind = ErrorKind::Syntax;
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  // "message at line L column C", the form a fatal stop appends after its
  // own text.
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace kelvo::platform::json
