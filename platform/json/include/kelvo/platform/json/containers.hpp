#pragma once
// The array and object forms every record reader is made of, as loops over
// the reader's containers. Each starts with the reader at the value (the
// opening bracket or brace must come next, anything else fails as an
// invalid type expecting `expected`) and calls back once per element or
// member; the first failure ends the loop with false and the reader holds
// the error. What a short array or a repeated map key means is the caller's
// rule, passed in as a callback: the forms here only fix the texts and
// positions of the failures they raise themselves.
//
// Cost: nothing here allocates; the callbacks inline into the loops.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvo/platform/json/reader.hpp"

namespace kelvo::platform::json {

// An array of any length, empty included: `element()` reads one element at
// the cursor.
template <class ReadElement>
bool read_sequence(Reader& r, std::string_view expected, ReadElement element) {
  if (!r.enter_array(expected)) return false;
  for (bool first = true;; first = false) {
    const Reader::Step s = r.next_item(first);
    if (s == Reader::Step::End) return true;
    if (s == Reader::Step::Fail) return false;
    if (!element()) return false;
  }
}

// An array of `count` elements in order: `element(i)` reads element i. An
// array that closes after only `read` < `count` elements is handed to
// `ended_early(read)`, which either fails the reader and returns false or
// accepts the short form and returns true. After the last element only the
// closing bracket may follow (Reader::end_fixed).
template <class ReadElement, class EndedEarly>
bool read_array_members(Reader& r, std::string_view expected, std::size_t count, ReadElement element,
                        EndedEarly ended_early) {
  if (!r.enter_array(expected)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const Reader::Step s = r.next_item(i == 0);
    if (s == Reader::Step::Fail) return false;
    if (s == Reader::Step::End) return ended_early(i);
    if (!element(i)) return false;
  }
  return r.end_fixed();
}

// An array of exactly `count` elements: a shorter one fails as "invalid
// length <read>, expected <expected>" at its closing bracket, a longer one
// as trailing characters.
template <class ReadElement>
bool read_fixed_array(Reader& r, std::string_view expected, std::size_t count, ReadElement element) {
  return read_array_members(r, expected, count, element, [&](std::size_t read) {
    return r.fail_length(read, expected, r.last_close_offset());
  });
}

// An object with any keys, in text order: `member(key, key_offset)` reads
// the value after the colon. `key` is valid only during the call;
// `key_offset` is its opening quote, where a complaint about the key
// belongs.
template <class ReadMember>
bool read_object_entries(Reader& r, std::string_view expected, ReadMember member) {
  if (!r.enter_object(expected)) return false;
  std::string_view key;
  std::size_t key_offset = 0;
  for (bool first = true;; first = false) {
    const Reader::Step s = r.next_key(first, key, key_offset);
    if (s == Reader::Step::Fail) return false;
    if (s == Reader::Step::End) return true;
    if (!member(key, key_offset)) return false;
  }
}

// "duplicate field `key`" at the repeated key's opening quote.
bool fail_duplicate_field(Reader& r, std::string_view key, std::size_t key_offset);
// "missing field `key`" at the record's closing brace.
bool fail_missing_field(Reader& r, std::string_view key, std::size_t close_offset);

// The object form of a record with N known members, keys in any order:
// `key_of(i)` names member i, `is_required(i)` says whether leaving it out
// fails, `member(i)` reads its value. An unknown key is skipped with its
// value (which must still be well-formed and within the nesting limit); a
// known key given twice fails at its second occurrence; the first required
// member never met (in member order) fails at the closing brace.
template <std::size_t N, class KeyOf, class IsRequired, class ReadMember>
bool read_object_members(Reader& r, std::string_view expected, KeyOf key_of, IsRequired is_required,
                         ReadMember member) {
  static_assert(N <= 32, "the seen-set is one 32-bit word");
  std::uint32_t seen = 0;
  const bool read = read_object_entries(r, expected, [&](std::string_view key, std::size_t key_offset) {
    std::size_t index = 0;
    while (index < N && key_of(index) != key) ++index;
    if (index == N) return r.skip_value();
    const std::uint32_t bit = std::uint32_t{1} << index;
    if (seen & bit) return fail_duplicate_field(r, key_of(index), key_offset);
    seen |= bit;
    return member(index);
  });
  if (!read) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (!(seen & (std::uint32_t{1} << i)) && is_required(i)) {
      return fail_missing_field(r, key_of(i), r.last_close_offset());
    }
  }
  return true;
}

// null gives none; any other value is read into the engaged `out` with
// `value(v)`.
template <class V, class ReadValue>
bool read_nullable(Reader& r, std::optional<V>& out, ReadValue value) {
  bool is_null = false;
  if (!r.read_null(is_null)) return false;
  if (is_null) {
    out.reset();
    return true;
  }
  return value(out.emplace());
}

}  // namespace kelvo::platform::json
