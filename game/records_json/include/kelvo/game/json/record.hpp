#pragma once
// Records: plain structs read from a JSON object (keys in any order) or a
// JSON array of their member values in declaration order.
//
// A record type describes itself by specialising RecordTraits:
//
//   template <> struct json::RecordTraits<Stroke> {
//     static constexpr std::string_view name = "Stroke";
//     static constexpr auto fields = std::make_tuple(
//         json::required("finish", &Stroke::finish), ...);
//   };
//
// Presence decides what an absent member becomes:
// - required:  a missing key fails with "missing field `key`"; an array that
//   ends before it fails as an invalid length.
// - optional:  (std::optional members) a missing key gives none, but the
//   array form must still hold the element, if only as null.
// - defaulted: a missing key, or an array that ends before it, leaves the
//   value the record's default member initialiser gives.
//
// The record passed in must be freshly default-constructed: unseen members
// keep the values they already hold.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kelvo/game/json/codec.hpp"
#include "kelvo/platform/json/containers.hpp"

namespace kelvo::game::json {

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

enum class RecordForm : std::uint8_t {
  // A JSON object or a JSON array of the member values.
  ObjectOrArray,
  // Only a JSON array of exactly the members ("a tuple of size N").
  Tuple,
};

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  Presence presence;
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
  return {key, member, Presence::Required};
}
template <class T, class M>
constexpr Field<T, std::optional<M>> optional(std::string_view key, std::optional<M> T::*member) {
  return {key, member, Presence::Optional};
}
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
  return {key, member, Presence::Defaulted};
}
// A tuple element: no key, always required.
template <class T, class M>
constexpr Field<T, M> element(M T::*member) {
  return {std::string_view{}, member, Presence::Required};
}

template <class T>
struct RecordTraits;

template <class T, class = void>
inline constexpr bool is_record_v = false;
template <class T>
inline constexpr bool is_record_v<T, std::void_t<decltype(RecordTraits<T>::fields)>> = true;

namespace detail {

template <class T>
constexpr RecordForm form_of() {
  if constexpr (requires { RecordTraits<T>::form; }) {
    return RecordTraits<T>::form;
  } else {
    return RecordForm::ObjectOrArray;
  }
}

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<T>::fields)>>;
}

template <class T>
constexpr auto field_keys() {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                    RecordTraits<T>::fields);
}

template <class T>
constexpr auto field_presence() {
  return std::apply([](const auto&... f) { return std::array<Presence, sizeof...(f)>{f.presence...}; },
                    RecordTraits<T>::fields);
}

template <class T, std::size_t... I>
bool read_member(Reader& r, T& out, std::size_t index, std::index_sequence<I...>) {
  bool ok = false;
  (void)((index == I ? (ok = read_value(r, out.*(std::get<I>(RecordTraits<T>::fields).member)), true) : false) ||
         ...);
  return ok;
}

template <class T>
std::string struct_expectation() {
  std::string s = "struct ";
  s.append(RecordTraits<T>::name);
  return s;
}

template <class T>
std::string struct_length_expectation() {
  std::string s = struct_expectation<T>();
  s.append(" with ");
  s.append(std::to_string(field_count<T>()));
  s.append(" elements");
  return s;
}

}  // namespace detail

// Duplicate and missing keys, shared by every record reader.
using platform::json::fail_duplicate_field;
using platform::json::fail_missing_field;

// Object form; the cursor is at the opening brace.
template <class T>
bool read_record_object(Reader& r, T& out, std::string_view expected) {
  constexpr std::size_t N = detail::field_count<T>();
  static constexpr auto keys = detail::field_keys<T>();
  static constexpr auto presence = detail::field_presence<T>();
  return platform::json::read_object_members<N>(
      r, expected, [](std::size_t i) { return keys[i]; },
      [](std::size_t i) { return presence[i] == Presence::Required; },
      [&](std::size_t i) { return detail::read_member(r, out, i, std::make_index_sequence<N>{}); });
}

// Array form; the cursor is at the opening bracket. The array may end early
// only before members that are all defaulted; otherwise the length named
// is the position of the first member that is not.
template <class T>
bool read_record_array(Reader& r, T& out, std::string_view type_expected) {
  constexpr std::size_t N = detail::field_count<T>();
  static constexpr auto presence = detail::field_presence<T>();
  constexpr bool tuple = detail::form_of<T>() == RecordForm::Tuple;
  auto ended_early = [&](std::size_t read) {
    for (std::size_t j = read; j < N; ++j) {
      if (presence[j] != Presence::Defaulted) {
        if constexpr (tuple) {
          return r.fail_length(j, tuple_expectation<N>(), r.last_close_offset());
        } else {
          return r.fail_length(j, detail::struct_length_expectation<T>(), r.last_close_offset());
        }
      }
    }
    return true;
  };
  return platform::json::read_array_members(
      r, type_expected, N, [&](std::size_t i) { return detail::read_member(r, out, i, std::make_index_sequence<N>{}); },
      ended_early);
}

template <class T>
struct Codec<T, std::enable_if_t<is_record_v<T>>> {
  static bool read(Reader& r, T& out) {
    if constexpr (detail::form_of<T>() == RecordForm::Tuple) {
      return read_record_array(r, out, tuple_expectation<detail::field_count<T>()>());
    } else {
      const char c = r.peek();
      if (c == '{') return read_record_object(r, out, {});
      if (c == '[') return read_record_array(r, out, {});
      return r.fail_type(detail::struct_expectation<T>());
    }
  }
};

}  // namespace kelvo::game::json
