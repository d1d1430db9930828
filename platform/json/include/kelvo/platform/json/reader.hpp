#pragma once
// The JSON pull reader every record reader is built on: a single forward
// pass over the text that never builds a document tree. It holds the token
// rules (numbers, strings, escapes, UTF-8, nesting limit, trailing bytes)
// with their exact error texts and positions; the record rules belong to
// the readers on top (containers.hpp has the array and object forms they
// share). Each read_* call skips leading whitespace and consumes exactly
// one value. The first violation stops the read: it is stored with its
// position, every later call returns false, and the caller drops whatever
// it had built.
//
// Cost: one pass over the bytes; texts without escapes are copied once into
// their member, numbers are converted straight from their digits. Nothing
// is allocated for values that are skipped.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kelvo/platform/json/error.hpp"

namespace kelvo::platform::json {

// Arrays and objects may nest 127 deep; opening the 128th level fails.
inline constexpr int NESTING_LIMIT = 127;

// How much of an offending text an "invalid type: string ..." error echoes.
enum class TextEcho : std::uint8_t {
  // At most the first 64 bytes, cut on a character boundary and marked with
  // "...": for text from outside, so an error never carries megabytes.
  Prefix,
  // The whole text: only for documents compiled into the program, whose
  // errors name the full offending value.
  Whole,
};

class Reader {
public:
  explicit Reader(std::string_view text, TextEcho echo = TextEcho::Prefix) noexcept
      : text_(text), echo_(echo) {}

  // ---- whole text -------------------------------------------------------
  // After the value only space, tab, line feed and carriage return may
  // follow; anything else is "trailing characters".
  bool finish();

  // ---- error state ------------------------------------------------------
  bool failed() const noexcept { return failed_; }
  const Error& error() const noexcept { return error_; }
  Error take_error() noexcept { return std::move(error_); }
  // Stores the first failure (later ones are ignored) and returns false.
  bool fail(ErrorKind kind, std::string message, std::size_t offset);

  // ---- cursor -----------------------------------------------------------
  std::string_view text() const noexcept { return text_; }
  std::size_t offset() const noexcept { return pos_; }
  // Skips whitespace and returns the next byte, or '\0' at the end of the
  // text (a NUL byte inside the text is never valid JSON here either).
  char peek();
  bool at_end() const noexcept { return pos_ >= text_.size(); }

  // Re-reading a value kept aside (a flattened member): the cursor and the
  // nesting budget go back to where that value started.
  struct Mark {
    std::size_t offset = 0;
    int remaining_depth = 0;
  };
  Mark mark() const noexcept { return Mark{pos_, remaining_depth_}; }
  void rewind(Mark m) noexcept {
    pos_ = m.offset;
    remaining_depth_ = m.remaining_depth;
  }

  // ---- scalars ----------------------------------------------------------
  bool read_bool(bool& out);
  // Consumes a `null` if one is next; a misspelled null is a syntax error.
  // Returns false only on failure; `is_null` tells what was found.
  bool read_null(bool& is_null);

  // A JSON number written without fraction or exponent, within the range
  // of I. `type_name` names the member type in errors ("u8", "i32", ...).
  template <class I>
  bool read_integer(I& out, std::string_view type_name);

  // Any JSON number, rounded once to the nearest single-precision value;
  // magnitudes beyond the float range become an infinity of the same sign.
  bool read_f32(float& out);
  bool read_f64(double& out);

  // A JSON string, escapes decoded, checked to be UTF-8.
  bool read_string(std::string& out);
  // A JSON string without any escape, as a view into the text; a string
  // with an escape fails as an invalid type expecting "a borrowed string".
  bool read_borrowed_string(std::string_view& out);

  // Skips one well-formed value of any kind, however deeply it nests
  // (within the nesting limit).
  bool skip_value();

  // ---- containers -------------------------------------------------------
  enum class Step : std::uint8_t { Item, End, Fail };

  // Enters the array that must come next; any other value fails as an
  // invalid type expecting `expected`.
  bool enter_array(std::string_view expected);
  // Before each element: Item when an element follows (the cursor is at
  // it), End when the closing bracket was consumed.
  Step next_item(bool first);
  // After the last element of a fixed-size array: the closing bracket must
  // follow. A comma and the bracket fail as a trailing comma, any further
  // element as trailing characters.
  bool end_fixed();

  bool enter_object(std::string_view expected);
  // Before each member: Item with the key decoded into `key` (valid until
  // the next key is read) and the cursor after the colon, or End when the
  // closing brace was consumed. `key_offset` is the opening quote.
  Step next_key(bool first, std::string_view& key, std::size_t& key_offset);

  // ---- failures at the current value --------------------------------------
  // The value at the cursor is of the wrong kind: "invalid type: <found>,
  // expected <expected>". A malformed value is reported as such instead.
  bool fail_type(std::string_view expected);
  // The array closed at `close_offset` after `count` elements.
  bool fail_length(std::size_t count, std::string_view expected, std::size_t close_offset);
  std::size_t last_close_offset() const noexcept { return last_close_; }

private:
  struct Number {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool negative = false;
    bool integral = true;
    bool overflow = false;  // magnitude beyond 2^64 - 1
    std::uint64_t magnitude = 0;
  };
  struct StringToken {
    std::size_t begin = 0;  // first byte after the opening quote
    std::size_t end = 0;    // the closing quote
    bool has_escape = false;
  };

  void skip_ws() noexcept;
  bool scan_number(Number& out);
  bool scan_string(StringToken& out);
  bool decode_string(const StringToken& token, std::string& out);
  bool check_utf8(std::size_t begin, std::size_t end);
  bool match_literal(std::string_view word);
  bool enter_level(std::size_t at);
  void leave_level() noexcept { ++remaining_depth_; }
  bool fail_integer_type(const Number& n, std::string_view type_name);
  bool fail_integer_value(const Number& n, std::string_view type_name);

  std::string_view text_;
  TextEcho echo_ = TextEcho::Prefix;
  std::size_t pos_ = 0;
  int remaining_depth_ = NESTING_LIMIT + 1;
  std::size_t last_close_ = 0;
  bool failed_ = false;
  Error error_;
  std::string key_scratch_;
};

template <class I>
bool Reader::read_integer(I& out, std::string_view type_name) {
  static_assert(std::numeric_limits<I>::is_integer && !std::is_same_v<I, bool>);
  const char c = peek();
  if (c != '-' && (c < '0' || c > '9')) return fail_type(type_name);
  Number n;
  if (!scan_number(n)) return false;
  if (!n.integral) return fail_integer_type(n, type_name);
  if (n.overflow) return fail_integer_value(n, type_name);
  if (n.negative && n.magnitude != 0) {
    if constexpr (std::numeric_limits<I>::is_signed) {
      // |min| = max + 1 for two's complement types.
      const auto limit = static_cast<std::uint64_t>(std::numeric_limits<I>::max()) + 1u;
      if (n.magnitude > limit) return fail_integer_value(n, type_name);
      out = static_cast<I>(-static_cast<std::int64_t>(n.magnitude - 1) - 1);
      return true;
    } else {
      return fail_integer_value(n, type_name);
    }
  }
  if (n.magnitude > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
    return fail_integer_value(n, type_name);
  }
  out = static_cast<I>(n.magnitude);
  return true;
}

}  // namespace kelvo::platform::json
