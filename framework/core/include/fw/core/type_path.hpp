#pragma once
// Type paths and type ids. A type path is the stable, human-readable name of
// a type used in fatal messages, logs, plugin names and reflection. By default
// it is the compiler's qualified name; FW_TYPE_PATH fixes it where others see
// the text. TypeId is the 64-bit FNV-1a of the path, so it is stable across
// runs and builds (two paths that collide are caught by the reflection
// registry, which refuses the second type).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "fw/core/hash.hpp"

namespace fw {

// Tag used for argument-dependent lookup of per-type customisations: an
// overload taking TypeTag<T> is found in T's own namespace.
template <class T>
struct TypeTag {};

namespace detail {

template <class T>
constexpr std::string_view pretty_function_name() {
  return __PRETTY_FUNCTION__;
}

// Names come from the compiler's function signature, and compilers spell
// an unnamed namespace differently: GCC "{anonymous}", clang "(anonymous
// namespace)". Paths (and the ids hashed from them) are to be the same
// whichever compiler built the program, so clang's spelling is rewritten.
inline constexpr std::string_view CLANG_ANONYMOUS = "(anonymous namespace)";
inline constexpr std::string_view ANONYMOUS = "{anonymous}";

constexpr std::size_t respelled_size(std::string_view s) {
  std::size_t n = s.size();
  for (auto at = s.find(CLANG_ANONYMOUS); at != std::string_view::npos; at = s.find(CLANG_ANONYMOUS, at + 1)) {
    n -= CLANG_ANONYMOUS.size() - ANONYMOUS.size();
  }
  return n;
}

template <std::size_t N>
struct RespelledName {
  char text[N + 1] = {};
  constexpr std::string_view view() const { return {text, N}; }
};

// One name per compiler-generated text, kept in static storage so callers
// may hold the view for the life of the program.
template <std::string_view (*Raw)()>
struct Respelled {
  static constexpr std::string_view raw = Raw();
  static constexpr RespelledName<respelled_size(raw)> name = [] {
    RespelledName<respelled_size(raw)> out;
    std::size_t o = 0;
    for (std::size_t i = 0; i < raw.size();) {
      if (raw.substr(i, CLANG_ANONYMOUS.size()) == CLANG_ANONYMOUS) {
        for (const char c : ANONYMOUS) out.text[o++] = c;
        i += CLANG_ANONYMOUS.size();
      } else {
        out.text[o++] = raw[i++];
      }
    }
    return out;
  }();
};

template <std::string_view (*Raw)()>
constexpr std::string_view respelled() {
  if constexpr (respelled_size(Raw()) == Raw().size()) {
    return Raw();
  } else {
    return Respelled<Raw>::name.view();
  }
}

// GCC spells it "... [with T = ns::Name; std::string_view = ...]".
template <class T>
constexpr std::string_view raw_compiler_type_name() {
  std::string_view s = pretty_function_name<T>();
  constexpr std::string_view key = "T = ";
  auto start = s.find(key);
  if (start == std::string_view::npos) return s;
  start += key.size();
  // The name ends at the first ';' or ']' that is not inside template
  // brackets.
  int depth = 0;
  for (auto i = start; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<' || c == '(' || c == '[') ++depth;
    else if (c == '>' || c == ')') --depth;
    else if ((c == ';' || c == ']') && depth == 0) return s.substr(start, i - start);
    else if (c == ']') --depth;
  }
  return s.substr(start);
}

template <class T>
constexpr std::string_view compiler_type_name() {
  return respelled<&raw_compiler_type_name<T>>();
}

}  // namespace detail

// Fixed paths of the primitive types: the compiler's spellings ("unsigned
// int", "std::__cxx11::basic_string<...>") are neither short nor portable.
inline constexpr std::string_view fw_type_path_of(TypeTag<bool>) { return "bool"; }
inline constexpr std::string_view fw_type_path_of(TypeTag<char>) { return "char"; }
inline constexpr std::string_view fw_type_path_of(TypeTag<std::int8_t>) { return "i8"; }
inline constexpr std::string_view fw_type_path_of(TypeTag<std::int16_t>) { return "i16"; }
inline constexpr std::string_view fw_type_path_of(TypeTag<std::int32_t>) { return "i32"; }
inline constexpr std::string_view fw_type_path_of(TypeTag<std::int64_t>) { return "i64"; }
inline constexpr std::string_view fw_type_path_of(TypeTag<std::uint8_t>) { return "u8"; }
inline constexpr std::string_view fw_type_path_of(TypeTag<std::uint16_t>) { return "u16"; }
inline constexpr std::string_view fw_type_path_of(TypeTag<std::uint32_t>) { return "u32"; }
inline constexpr std::string_view fw_type_path_of(TypeTag<std::uint64_t>) { return "u64"; }
inline constexpr std::string_view fw_type_path_of(TypeTag<float>) { return "f32"; }
inline constexpr std::string_view fw_type_path_of(TypeTag<double>) { return "f64"; }
inline constexpr std::string_view fw_type_path_of(TypeTag<std::string>) { return "std::string"; }

template <class T>
constexpr std::string_view type_path() {
  if constexpr (requires { { fw_type_path_of(TypeTag<T>{}) } -> std::convertible_to<std::string_view>; }) {
    return fw_type_path_of(TypeTag<T>{});
  } else {
    return detail::compiler_type_name<T>();
  }
}

class TypeId {
public:
  constexpr TypeId() = default;
  constexpr explicit TypeId(std::uint64_t value) : value_(value) {}

  // Always a compile-time constant (see type_id_of): a runtime call would
  // search and hash the compiler's type name on every resource or component
  // lookup.
  template <class T>
  static constexpr TypeId of();
  static constexpr TypeId from_path(std::string_view path) { return TypeId(hash_fnv1a64(path)); }

  constexpr std::uint64_t value() const { return value_; }
  friend constexpr auto operator<=>(TypeId, TypeId) = default;

private:
  std::uint64_t value_ = 0;
};

namespace detail {
template <class T>
inline constexpr TypeId type_id_of = TypeId::from_path(type_path<T>());
}  // namespace detail

template <class T>
constexpr TypeId TypeId::of() {
  return detail::type_id_of<T>;
}

}  // namespace fw

template <>
struct std::hash<fw::TypeId> {
  std::size_t operator()(fw::TypeId id) const noexcept { return static_cast<std::size_t>(id.value()); }
};

// Fixes the type path of T. Use it in T's own namespace (or, for a type of
// the global namespace, at global scope): lookup goes through T's namespace.
#define FW_TYPE_PATH(T, path)                                                          \
  [[maybe_unused]] inline constexpr std::string_view fw_type_path_of(::fw::TypeTag<T>) { \
    return path;                                                                       \
  }
