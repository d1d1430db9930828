#pragma once
// One reader per member type. `Codec<T>::read(reader, out)` consumes one
// value for a member of type T and returns false on failure (the reader
// holds the error). Composite types are read element by element through the
// codec of their element, so a record, a list and a fixed array each count
// one nesting level.
//
// Member type        JSON form                     expected text in errors
// bool               true / false                  "a boolean"
// u8 i8 i32 u32 u64  integer without . or e        "u8" "i8" "i32" "u32" "u64"
// float              any number                    "f32"
// std::string        string                        "a string"
// BorrowedText       string without escapes        "a borrowed string"
// std::array<T, N>   array of exactly N            "an array of length N"
// std::vector<T>     array of any length           "a sequence"
// std::optional<T>   null, or a T                  (that of T)
// std::tuple<...>    array of exactly its size     "a tuple of size N"
// records            see record.hpp                "struct Name"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kelvo/game/json/reader.hpp"
#include "kelvo/platform/json/containers.hpp"

namespace kelvo::game::json {

template <class T, class Enable = void>
struct Codec;

// A text member read in place from a text that outlives the record; only
// for built-in tables whose texts hold no escapes.
struct BorrowedText {
  std::string_view text;
  friend bool operator==(const BorrowedText&, const BorrowedText&) = default;
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
};

#define KELVO_JSON_INTEGER_CODEC(type, name)                                          \
  template <>                                                                         \
  struct Codec<type> {                                                                \
    static bool read(Reader& r, type& out) { return r.read_integer(out, name); }      \
  };
KELVO_JSON_INTEGER_CODEC(std::uint8_t, "u8")
KELVO_JSON_INTEGER_CODEC(std::int8_t, "i8")
KELVO_JSON_INTEGER_CODEC(std::int32_t, "i32")
KELVO_JSON_INTEGER_CODEC(std::uint32_t, "u32")
KELVO_JSON_INTEGER_CODEC(std::uint64_t, "u64")
KELVO_JSON_INTEGER_CODEC(std::int64_t, "i64")
#undef KELVO_JSON_INTEGER_CODEC

template <>
struct Codec<float> {
  static bool read(Reader& r, float& out) { return r.read_f32(out); }
};

template <>
struct Codec<double> {
  static bool read(Reader& r, double& out) { return r.read_f64(out); }
};

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
};

template <>
struct Codec<BorrowedText> {
  static bool read(Reader& r, BorrowedText& out) { return r.read_borrowed_string(out.text); }
};

// "an array of length N" for every N the game's records use.
template <std::size_t N>
constexpr std::string_view array_expectation() {
  static_assert(N >= 1 && N <= 9, "add the wording for this length");
  constexpr std::string_view texts[] = {
      "", "an array of length 1", "an array of length 2", "an array of length 3",
      "an array of length 4", "an array of length 5", "an array of length 6",
      "an array of length 7", "an array of length 8", "an array of length 9"};
  return texts[N];
}

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static bool read(Reader& r, std::array<T, N>& out) {
    return platform::json::read_fixed_array(r, array_expectation<N>(), N,
                                            [&](std::size_t i) { return Codec<T>::read(r, out[i]); });
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& out) {
    out.clear();
    return platform::json::read_sequence(r, "a sequence", [&] { return Codec<T>::read(r, out.emplace_back()); });
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    return platform::json::read_nullable(r, out, [&](T& value) { return Codec<T>::read(r, value); });
  }
};

// "a tuple of size N".
template <std::size_t N>
constexpr std::string_view tuple_expectation() {
  static_assert(N >= 1 && N <= 9, "add the wording for this size");
  constexpr std::string_view texts[] = {
      "", "a tuple of size 1", "a tuple of size 2", "a tuple of size 3", "a tuple of size 4",
      "a tuple of size 5", "a tuple of size 6", "a tuple of size 7", "a tuple of size 8",
      "a tuple of size 9"};
  return texts[N];
}

// Reads the elements of an already entered array into `members` in order;
// an array that ends early fails as an invalid length expecting `expected`.
template <class... M>
bool read_tuple_elements(Reader& r, std::string_view expected, M&... members) {
  std::size_t index = 0;
  bool ok = true;
  auto one = [&](auto& member) {
    if (!ok) return;
    const Reader::Step s = r.next_item(index == 0);
    if (s == Reader::Step::Fail) {
      ok = false;
    } else if (s == Reader::Step::End) {
      ok = r.fail_length(index, expected, r.last_close_offset());
    } else {
      ok = Codec<std::remove_cvref_t<decltype(member)>>::read(r, member);
    }
    ++index;
  };
  (one(members), ...);
  return ok && r.end_fixed();
}

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static bool read(Reader& r, std::tuple<Ts...>& out) {
    constexpr std::string_view expected = tuple_expectation<sizeof...(Ts)>();
    if (!r.enter_array(expected)) return false;
    return std::apply([&](auto&... m) { return read_tuple_elements(r, expected, m...); }, out);
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static bool read(Reader& r, std::pair<A, B>& out) {
    constexpr std::string_view expected = tuple_expectation<2>();
    if (!r.enter_array(expected)) return false;
    return read_tuple_elements(r, expected, out.first, out.second);
  }
};

// Reads one value of T at the reader's cursor.
template <class T>
bool read_value(Reader& r, T& out) {
  return Codec<T>::read(r, out);
}

}  // namespace kelvo::game::json
