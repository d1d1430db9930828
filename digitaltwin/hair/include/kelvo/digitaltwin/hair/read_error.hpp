#pragma once
// The one error a read of a built-in hair document can end with: what went
// wrong and where.

#include <cstdint>
#include <string>

namespace kelvo::digitaltwin::hair {

// What kind of violation stopped the read. The message carries the detail;
// the kind lets a caller branch without parsing text.
enum class ReadErrorKind : std::uint8_t {
  // Malformed JSON: a byte that cannot stand where it stands.
  Syntax,
  // The text ended inside a value.
  Eof,
  // A well-formed value of the wrong JSON kind for the field.
  InvalidType,
  // A value of the right kind outside the field's range.
  InvalidValue,
  // A fixed-size array or a record in array form that ended early.
  InvalidLength,
  // A value after a complete fixed-size array or record, or anything but
  // white space after the document.
  TrailingCharacters,
  // A comma right before a closing bracket or brace.
  TrailingComma,
  // The 128th nested level was opened.
  RecursionLimit,
  DuplicateField,
  MissingField,
  // Bytes in a key or a text that are not UTF-8, or a broken escape.
  InvalidText,
};

// Line counts from 1; column is the 1-based byte column on that line of the
// byte where the violation was found (the first byte of a value of the wrong
// kind or range, the closing bracket of a short array, the closing brace of a
// record missing a field, the opening quote of a repeated key, the first byte
// after the document for trailing characters).
struct ReadError {
  ReadErrorKind kind = ReadErrorKind::Syntax;
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  // "message at line L column C".
  std::string to_string() const;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

}  // namespace kelvo::digitaltwin::hair
