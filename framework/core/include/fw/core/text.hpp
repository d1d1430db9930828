#pragma once
// Text forms shared by every log line, fatal detail and test: the display form
// (for people: `1`, `0.00001`, `hello`) and the debug form (for developers:
// `1.0`, `1e-5`, `"hello"`, `Some(3)`, `[1, 2]`, `Name { a: 1 }`).
//
// Customisation points, found by argument-dependent lookup in the type's own
// namespace:
//   void fw_display(std::string& out, const T& v);  // else fmt::formatter<T>
//   void fw_debug(std::string& out, const T& v);    // else the display form
// Records build their debug form with DebugStruct / DebugTuple. Enums get
// names (both forms) from FW_ENUM_NAMES(Enum, A, B, C).
//
// Formatting goes through fmt 9; fw::as_display(x) / fw::as_debug(x) wrap a
// value for use inside fmt format strings.

#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "fw/core/type_path.hpp"

namespace fw {

// ---------------------------------------------------------------- floats

// Shortest text that reads back to the same value, never with an exponent:
// 0.00001, 1, 100000000000000000000, -0, NaN, inf.
void write_float_display(std::string& out, double v);
void write_float_display(std::string& out, float v);
// At least one fractional digit; an exponent below 1e-4 or at 1e16 and above:
// 1.0, 0.0001, 1e-5, 1.5e16, -0.0, NaN, inf.
void write_float_debug(std::string& out, double v);
void write_float_debug(std::string& out, float v);

// Quoted with escapes: "a\"b\n".
void write_quoted(std::string& out, std::string_view s);

// ---------------------------------------------------------------- enum names

namespace detail {

template <std::size_t N>
constexpr std::array<std::string_view, N> split_enum_names(std::string_view all) {
  std::array<std::string_view, N> names{};
  std::size_t i = 0;
  while (i < N) {
    while (!all.empty() && (all.front() == ' ' || all.front() == ',' || all.front() == '\n' || all.front() == '\t'))
      all.remove_prefix(1);
    std::size_t end = 0;
    while (end < all.size() && all[end] != ',' && all[end] != ' ' && all[end] != '=' && all[end] != '\n' &&
           all[end] != '\t')
      ++end;
    names[i++] = all.substr(0, end);
    auto comma = all.find(',');
    all = comma == std::string_view::npos ? std::string_view{} : all.substr(comma + 1);
  }
  return names;
}

template <class E>
struct EnumNameTable {
  const E* values;
  const std::string_view* names;
  std::size_t count;
};

}  // namespace detail

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { fw_enum_names(TypeTag<E>{}); };

// Name of an enumerator declared with FW_ENUM_NAMES; empty when the value has
// no name.
template <NamedEnum E>
inline std::string_view enum_name(E value) {
  auto table = fw_enum_names(TypeTag<E>{});
  for (std::size_t i = 0; i < table.count; ++i)
    if (table.values[i] == value) return table.names[i];
  return {};
}

template <NamedEnum E>
inline std::optional<E> enum_from_name(std::string_view name) {
  auto table = fw_enum_names(TypeTag<E>{});
  for (std::size_t i = 0; i < table.count; ++i)
    if (table.names[i] == name) return table.values[i];
  return std::nullopt;
}

template <NamedEnum E>
inline std::size_t enum_count() {
  return fw_enum_names(TypeTag<E>{}).count;
}

template <NamedEnum E>
inline E enum_value_at(std::size_t i) {
  return fw_enum_names(TypeTag<E>{}).values[i];
}

template <NamedEnum E>
inline std::string_view enum_name_at(std::size_t i) {
  return fw_enum_names(TypeTag<E>{}).names[i];
}

// ---------------------------------------------------------------- dispatch

template <class T>
concept HasFwDisplay = requires(std::string& out, const T& v) { fw_display(out, v); };
template <class T>
concept HasFwDebug = requires(std::string& out, const T& v) { fw_debug(out, v); };

template <class T>
concept StringLike = std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, std::nullptr_t>;

template <class T>
concept Displayable = HasFwDisplay<T> || std::is_floating_point_v<T> || NamedEnum<T> || StringLike<T> ||
                      fmt::is_formattable<T>::value;

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsTupleLike : std::false_type {};
template <class... Ts>
struct IsTupleLike<std::tuple<Ts...>> : std::true_type {};
template <class A, class B>
struct IsTupleLike<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};
template <class T>
concept MapLike = requires { typename T::key_type; typename T::mapped_type; } && std::ranges::range<const T>;
}  // namespace detail

template <class T>
void write_display(std::string& out, const T& v) {
  if constexpr (HasFwDisplay<T>) {
    fw_display(out, v);
  } else if constexpr (std::is_floating_point_v<T>) {
    if constexpr (std::is_same_v<T, float>) write_float_display(out, v);
    else write_float_display(out, static_cast<double>(v));
  } else if constexpr (NamedEnum<T>) {
    out += enum_name(v);
  } else if constexpr (StringLike<T>) {
    out += std::string_view(v);
  } else if constexpr (fmt::is_formattable<T>::value) {
    fmt::format_to(std::back_inserter(out), "{}", v);
  } else {
    static_assert(sizeof(T) == 0, "type has no display form: add fw_display or a fmt::formatter");
  }
}

template <class T>
void write_debug(std::string& out, const T& v);

namespace detail {
template <class Tuple, std::size_t... I>
void write_debug_tuple(std::string& out, const Tuple& t, std::index_sequence<I...>) {
  out += '(';
  ((out += (I == 0 ? "" : ", "), write_debug(out, std::get<I>(t))), ...);
  if constexpr (sizeof...(I) == 1) out += ',';
  out += ')';
}
}  // namespace detail

template <class T>
void write_debug(std::string& out, const T& v) {
  if constexpr (HasFwDebug<T>) {
    fw_debug(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    if constexpr (std::is_same_v<T, float>) write_float_debug(out, v);
    else write_float_debug(out, static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, char>) {
    out += '\'';
    if (v == '\'') out += "\\'";
    else {
      std::string tmp;
      write_quoted(tmp, std::string_view(&v, 1));
      out.append(tmp, 1, tmp.size() - 2);
    }
    out += '\'';
  } else if constexpr (std::is_integral_v<T>) {
    fmt::format_to(std::back_inserter(out), "{}", v);
  } else if constexpr (StringLike<T>) {
    write_quoted(out, std::string_view(v));
  } else if constexpr (NamedEnum<T>) {
    out += enum_name(v);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (v) {
      out += "Some(";
      write_debug(out, *v);
      out += ')';
    } else {
      out += "None";
    }
  } else if constexpr (detail::IsTupleLike<T>::value) {
    detail::write_debug_tuple(out, v, std::make_index_sequence<std::tuple_size_v<T>>{});
  } else if constexpr (detail::IsVariant<T>::value) {
    std::visit([&](const auto& alt) { write_debug(out, alt); }, v);
  } else if constexpr (detail::MapLike<T>) {
    out += '{';
    bool first = true;
    for (const auto& [k, val] : v) {
      if (!first) out += ", ";
      first = false;
      write_debug(out, k);
      out += ": ";
      write_debug(out, val);
    }
    out += '}';
  } else if constexpr (std::ranges::range<const T>) {
    out += '[';
    bool first = true;
    for (const auto& x : v) {
      if (!first) out += ", ";
      first = false;
      write_debug(out, x);
    }
    out += ']';
  } else if constexpr (Displayable<T>) {
    write_display(out, v);
  } else {
    static_assert(sizeof(T) == 0, "type has no debug form: add fw_debug or a display form");
  }
}

template <class T>
std::string display(const T& v) {
  std::string out;
  write_display(out, v);
  return out;
}

template <class T>
std::string debug(const T& v) {
  std::string out;
  write_debug(out, v);
  return out;
}

// ---------------------------------------------------------------- builders

// `Name { a: 1, b: "x" }`; with no fields just `Name`.
class DebugStruct {
public:
  DebugStruct(std::string& out, std::string_view name) : out_(out) { out_ += name; }
  template <class T>
  DebugStruct& field(std::string_view name, const T& value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    write_debug(out_, value);
    return *this;
  }
  // `Name { a: 1, .. }`: some fields left out on purpose.
  void finish_non_exhaustive() {
    out_ += first_ ? " { .. }" : ", .. }";
  }
  void finish() {
    if (!first_) out_ += " }";
  }

private:
  std::string& out_;
  bool first_ = true;
};

// `Name(a, b)`; with no fields just `Name`.
class DebugTuple {
public:
  DebugTuple(std::string& out, std::string_view name) : out_(out) { out_ += name; }
  template <class T>
  DebugTuple& field(const T& value) {
    out_ += first_ ? "(" : ", ";
    first_ = false;
    write_debug(out_, value);
    return *this;
  }
  void finish() {
    if (!first_) out_ += ')';
  }

private:
  std::string& out_;
  bool first_ = true;
};

// ---------------------------------------------------------------- fmt glue

template <class T>
struct DisplayArg {
  const T& value;
};
template <class T>
struct DebugArg {
  const T& value;
};

template <class T>
DisplayArg<T> as_display(const T& v) {
  return {v};
}
template <class T>
DebugArg<T> as_debug(const T& v) {
  return {v};
}

}  // namespace fw

template <class T>
struct fmt::formatter<fw::DisplayArg<T>> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  template <class Ctx>
  auto format(const fw::DisplayArg<T>& a, Ctx& ctx) const {
    std::string s;
    fw::write_display(s, a.value);
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};

template <class T>
struct fmt::formatter<fw::DebugArg<T>> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  template <class Ctx>
  auto format(const fw::DebugArg<T>& a, Ctx& ctx) const {
    std::string s;
    fw::write_debug(s, a.value);
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};

// Floats inside fmt format strings: an empty spec gives the display form, any
// other spec ({:.3}, {:e}) is fmt's own.
namespace fw::detail {
template <class F>
struct FloatArg {
  F value;
};
}  // namespace fw::detail

template <class F>
struct fmt::formatter<fw::detail::FloatArg<F>> : fmt::formatter<F> {
  bool plain = true;
  constexpr auto parse(format_parse_context& ctx) {
    plain = ctx.begin() == ctx.end() || *ctx.begin() == '}';
    return fmt::formatter<F>::parse(ctx);
  }
  template <class Ctx>
  auto format(const fw::detail::FloatArg<F>& a, Ctx& ctx) const {
    if (!plain) return fmt::formatter<F>::format(a.value, ctx);
    std::string s;
    fw::write_float_display(s, a.value);
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};

namespace fw::detail {
// Maps a format argument to what the framework's formatting prints: floats
// in display form, types without a fmt formatter through fw::display.
template <class T>
decltype(auto) format_arg(const T& v) {
  if constexpr (std::is_floating_point_v<T>) return FloatArg<T>{v};
  else if constexpr (fmt::is_formattable<T>::value && !HasFwDisplay<T> && !NamedEnum<T>) return (v);
  else return DisplayArg<T>{v};
}
template <class T>
using format_arg_t = std::remove_cvref_t<decltype(format_arg(std::declval<const std::remove_cvref_t<T>&>()))>;
}  // namespace fw::detail

namespace fw {
// fmt::format with the framework's float and display rules applied to every
// argument.
template <class... Args>
std::string format(fmt::format_string<detail::format_arg_t<Args>...> f, const Args&... args) {
  return fmt::vformat(f, fmt::make_format_args(detail::format_arg(args)...));
}
}  // namespace fw

// Names the enumerators of E for its display and debug forms (and for
// reflection and labels). Use it in E's namespace, listing the enumerators in
// declaration order: FW_ENUM_NAMES(Msaa, Off, Sample2, Sample4, Sample8)
#define FW_ENUM_NAMES(E, ...)                                                                        \
  [[maybe_unused]] inline ::fw::detail::EnumNameTable<E> fw_enum_names(::fw::TypeTag<E>) {           \
    static constexpr auto fw_values_ = [] {                                                          \
      using enum E;                                                                                  \
      return std::array{__VA_ARGS__};                                                                \
    }();                                                                                             \
    static constexpr auto fw_names_ = ::fw::detail::split_enum_names<fw_values_.size()>(#__VA_ARGS__); \
    return {fw_values_.data(), fw_names_.data(), fw_values_.size()};                                 \
  }
