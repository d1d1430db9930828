#pragma once
// Record, list, map and value-form readers of the hair documents, on top of
// the pull reader.
//
// Where these rules differ from the game records' reading rules:
// - An optional field at the end of a record in array form may be left out
//   entirely (the array ends before it): it and every later field are none.
//   The game's records demand the element, if only as null.
// - A map key met twice in one object replaces the earlier value; only a
//   record field given twice fails.
// Everything else (required and duplicate fields, unknown keys skipped with
// their value, integer ranges, fixed-size arrays, nesting limit, trailing
// bytes) reads exactly as game records do.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "json/reader.hpp"

namespace kelvo::digitaltwin::hair::json {

// One field of a record: its key, whether it must be present, and how its
// value is read into the record.
template <class T>
struct FieldSpec {
  std::string_view key;
  bool required = true;
  bool (*read)(Reader&, T&) = nullptr;
};

bool fail_duplicate_field(Reader& r, std::string_view key, std::size_t key_offset);
bool fail_missing_field(Reader& r, std::string_view key, std::size_t close_offset);

// Reads a record in object or array form. `out` must be freshly
// default-constructed; fields that are not met keep their defaults.
template <class T, std::size_t N>
bool read_record(Reader& r, T& out, std::string_view name, const std::array<FieldSpec<T>, N>& fields) {
  static_assert(N <= 32, "the seen-set is one 32-bit word");
  const char c = r.peek();
  if (c == '[') {
    std::string expected = "struct ";
    expected.append(name);
    expected.append(" with ");
    expected.append(std::to_string(N));
    expected.append(" elements");
    if (!r.enter_array(expected)) return false;
    for (std::size_t i = 0; i < N; ++i) {
      const Reader::Step s = r.next_item(i == 0);
      if (s == Reader::Step::Fail) return false;
      if (s == Reader::Step::End) {
        if (fields[i].required) return r.fail_length(i, expected, r.last_close_offset());
        return true;  // the remaining fields are optional: none
      }
      if (!fields[i].read(r, out)) return false;
    }
    return r.end_fixed();
  }
  std::string expected = "struct ";
  expected.append(name);
  if (!r.enter_object(expected)) return false;
  std::uint32_t seen = 0;
  std::string_view key;
  std::size_t key_offset = 0;
  for (bool first = true;; first = false) {
    const Reader::Step s = r.next_key(first, key, key_offset);
    if (s == Reader::Step::Fail) return false;
    if (s == Reader::Step::End) break;
    std::size_t index = 0;
    while (index < N && fields[index].key != key) ++index;
    if (index == N) {
      if (!r.skip_value()) return false;
      continue;
    }
    const std::uint32_t bit = std::uint32_t{1} << index;
    if (seen & bit) return fail_duplicate_field(r, fields[index].key, key_offset);
    seen |= bit;
    if (!fields[index].read(r, out)) return false;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!(seen & (std::uint32_t{1} << i)) && fields[i].required) {
      return fail_missing_field(r, fields[i].key, r.last_close_offset());
    }
  }
  return true;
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
  if (!r.enter_array(expected)) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const Reader::Step s = r.next_item(i == 0);
    if (s == Reader::Step::Fail) return false;
    if (s == Reader::Step::End) return r.fail_length(i, expected, r.last_close_offset());
    if (!r.read_f32(out[i])) return false;
  }
  return r.end_fixed();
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
  bool is_null = false;
  if (!r.read_null(is_null)) return false;
  if (is_null) {
    out.reset();
    return true;
  }
  V v{};
  if (!inner(r, v)) return false;
  out = std::move(v);
  return true;
}

// An array of any length, empty included. Grows as elements arrive: the
// text is never scanned ahead to size the list.
template <class V, class F>
bool read_list(Reader& r, std::vector<V>& out, std::string_view expected, F element) {
  if (!r.enter_array(expected)) return false;
  for (bool first = true;; first = false) {
    const Reader::Step s = r.next_item(first);
    if (s == Reader::Step::Fail) return false;
    if (s == Reader::Step::End) return true;
    V v{};
    if (!element(r, v)) return false;
    out.push_back(std::move(v));
  }
}

// An object with any keys; a key met again replaces the earlier value.
template <class V, class F>
bool read_map(Reader& r, std::map<std::string, V>& out, std::string_view expected, F value) {
  if (!r.enter_object(expected)) return false;
  std::string_view key;
  std::size_t key_offset = 0;
  for (bool first = true;; first = false) {
    const Reader::Step s = r.next_key(first, key, key_offset);
    if (s == Reader::Step::Fail) return false;
    if (s == Reader::Step::End) return true;
    std::string name(key);  // `key` is only valid until the next key is read
    V v{};
    if (!value(r, v)) return false;
    out.insert_or_assign(std::move(name), std::move(v));
  }
}

}  // namespace kelvo::digitaltwin::hair::json
