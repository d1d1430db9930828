#pragma once
// Record, list, map and value-form readers of the hair documents, on the
// JSON core's reader and container forms.
//
// Where these rules differ from the game records' reading rules (each
// difference is spelled out at its one place below):
// - An optional field at the end of a record in array form may be left out
//   entirely (the array ends before it): it and every later field are none.
//   The game's records demand the element, if only as null. (read_record)
// - A map key met twice in one object replaces the earlier value; only a
//   record field given twice fails. (read_map)
// - A type error echoes an offending text whole: the documents are compiled
//   in, so no outside text can blow up an error. (open_document)
// Everything else (required and duplicate fields, unknown keys skipped with
// their value, integer ranges, fixed-size arrays, nesting limit, trailing
// bytes) reads exactly as game records do, because it is the same code.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/platform/json/containers.hpp"
#include "kelvo/platform/json/reader.hpp"

namespace kelvo::digitaltwin::hair::json {

using kelvo::platform::json::Reader;

// A reader over a whole hair document.
inline Reader open_document(std::string_view text) {
  // Hair difference: the whole offending text is echoed.
  return Reader(text, kelvo::platform::json::TextEcho::Whole);
}

// One field of a record: its key, whether it must be present, and how its
// value is read into the record.
template <class T>
struct FieldSpec {
  std::string_view key;
  bool required = true;
  bool (*read)(Reader&, T&) = nullptr;
};

// Reads a record in object or array form. `out` must be freshly
// default-constructed; fields that are not met keep their defaults.
template <class T, std::size_t N>
bool read_record(Reader& r, T& out, std::string_view name, const std::array<FieldSpec<T>, N>& fields) {
  auto read_field = [&](std::size_t i) { return fields[i].read(r, out); };
  if (r.peek() == '[') {
    std::string expected = "struct ";
    expected.append(name);
    expected.append(" with ");
    expected.append(std::to_string(N));
    expected.append(" elements");
    return kelvo::platform::json::read_array_members(r, expected, N, read_field, [&](std::size_t read) {
      if (fields[read].required) return r.fail_length(read, expected, r.last_close_offset());
      // Hair difference: the array may stop before an optional field; that
      // field and every later one stay none.
      return true;
    });
  }
  std::string expected = "struct ";
  expected.append(name);
  return kelvo::platform::json::read_object_members<N>(
      r, expected, [&](std::size_t i) { return fields[i].key; }, [&](std::size_t i) { return fields[i].required; },
      read_field);
}

inline bool read_u16(Reader& r, std::uint16_t& out) { return r.read_integer(out, "u16"); }
inline bool read_u32(Reader& r, std::uint32_t& out) { return r.read_integer(out, "u32"); }
inline bool read_u64(Reader& r, std::uint64_t& out) { return r.read_integer(out, "u64"); }
inline bool read_f32(Reader& r, float& out) { return r.read_f32(out); }
inline bool read_text(Reader& r, std::string& out) { return r.read_string(out); }

// An array of exactly N numbers; fewer or more fail.
template <std::size_t N>
bool read_floats(Reader& r, std::array<float, N>& out) {
  static constexpr std::string_view expected = N == 2   ? "an array of 2 numbers"
                                               : N == 3 ? "an array of 3 numbers"
                                                        : "an array of 4 numbers";
  return kelvo::platform::json::read_fixed_array(r, expected, N, [&](std::size_t i) { return r.read_f32(out[i]); });
}

inline bool read_vec2(Reader& r, fw::Vec2& out) {
  std::array<float, 2> a{};
  if (!read_floats(r, a)) return false;
  out = {a[0], a[1]};
  return true;
}
inline bool read_vec3(Reader& r, fw::Vec3& out) {
  std::array<float, 3> a{};
  if (!read_floats(r, a)) return false;
  out = {a[0], a[1], a[2]};
  return true;
}
inline bool read_vec4(Reader& r, fw::Vec4& out) {
  std::array<float, 4> a{};
  if (!read_floats(r, a)) return false;
  out = {a[0], a[1], a[2], a[3]};
  return true;
}

// null (or a left-out key): none; anything else is read with `inner`.
template <class V, class F>
bool read_optional(Reader& r, std::optional<V>& out, F inner) {
  return kelvo::platform::json::read_nullable(r, out, [&](V& v) { return inner(r, v); });
}

// An array of any length, empty included. Grows as elements arrive: the
// text is never scanned ahead to size the list.
template <class V, class F>
bool read_list(Reader& r, std::vector<V>& out, std::string_view expected, F element) {
  return kelvo::platform::json::read_sequence(r, expected, [&] {
    V v{};
    if (!element(r, v)) return false;
    out.push_back(std::move(v));
    return true;
  });
}

// An object with any keys.
template <class V, class F>
bool read_map(Reader& r, std::map<std::string, V>& out, std::string_view expected, F value) {
  return kelvo::platform::json::read_object_entries(r, expected, [&](std::string_view key, std::size_t) {
    std::string name(key);  // `key` is only valid until the next key is read
    V v{};
    if (!value(r, v)) return false;
    // Hair difference: a key met again replaces the earlier value.
    out.insert_or_assign(std::move(name), std::move(v));
    return true;
  });
}

}  // namespace kelvo::digitaltwin::hair::json
