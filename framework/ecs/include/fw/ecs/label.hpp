#pragma once
// Labels name schedules, system sets and systems. They are interned: two
// labels are equal exactly when they were made from the same key, and the
// comparison is a pointer comparison. Each prints its name.
//
// Kinds of key:
//  - a tag type (`struct Update {};`, `fw::label<Update>()`), printed as the
//    unqualified type name ("Update");
//  - an enum value (`PhysicsSet::Register`), printed as the enumerator name
//    ("Register"); two enums with equal names stay distinct labels;
//  - a dynamic name (`Label::intern("Core3d")`);
//  - anonymous labels (`Label::anonymous()`), unique per call, used for
//    group conditions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "fw/ecs/type_name.hpp"

namespace fw {

namespace detail {
struct LabelData {
  std::string name;
};
const LabelData* intern_label(std::size_t kind, std::uint64_t value, std::string_view name);

template <class E, E V>
constexpr std::string_view enum_value_name_of() {
  std::string_view s = __PRETTY_FUNCTION__;
  const std::string_view key = "V = ";
  auto start = s.find(key) + key.size();
  auto end = s.find(';', start);
  if (end == std::string_view::npos) end = s.rfind(']');
  s = s.substr(start, end - start);
  if (!s.empty() && s.front() == '(') return {};  // not an enumerator: "(E)7"
  const auto colon = s.rfind("::");
  return colon == std::string_view::npos ? s : s.substr(colon + 2);
}

template <class E, std::size_t... I>
std::string_view enum_name_lookup(std::size_t v, std::index_sequence<I...>) {
  static constexpr std::string_view names[] = {enum_value_name_of<E, static_cast<E>(I)>()...};
  return v < sizeof...(I) ? names[v] : std::string_view{};
}
}  // namespace detail

// The name of an enumerator (values 0..127), or "" when it has none.
template <class E>
std::string_view enum_value_name(E value) {
  const auto v = static_cast<std::size_t>(static_cast<std::underlying_type_t<E>>(value));
  return detail::enum_name_lookup<E>(v, std::make_index_sequence<128>{});
}

class Label {
public:
  constexpr Label() noexcept = default;

  static Label intern(std::string_view name);
  static Label anonymous();

  std::string_view name() const noexcept { return data_ ? std::string_view(data_->name) : "<none>"; }
  bool valid() const noexcept { return data_ != nullptr; }
  const void* id() const noexcept { return data_; }

  friend bool operator==(Label a, Label b) noexcept { return a.data_ == b.data_; }
  friend bool operator<(Label a, Label b) noexcept { return std::less<const void*>{}(a.data_, b.data_); }

  static Label from_data(const detail::LabelData* d) noexcept {
    Label l;
    l.data_ = d;
    return l;
  }

private:
  const detail::LabelData* data_ = nullptr;
};

inline std::ostream& operator<<(std::ostream& os, Label l) { return os << l.name(); }

// Label of a tag type.
template <class T>
Label label() {
  static const Label l = Label::from_data(detail::intern_label(
      detail::type_index<T>(), 0, detail::short_type_name(detail::type_name<T>())));
  return l;
}

// Label of an enum value.
template <class E>
  requires std::is_enum_v<E>
Label label(E value) {
  const auto raw = static_cast<std::uint64_t>(static_cast<std::underlying_type_t<E>>(value));
  std::string_view n = enum_value_name(value);
  std::string fallback;
  if (n.empty()) {
    fallback = std::string(detail::short_type_name(detail::type_name<E>())) + "(" + std::to_string(raw) + ")";
    n = fallback;
  }
  return Label::from_data(detail::intern_label(detail::type_index<E>(), raw, n));
}

// Anything that names a schedule or a set: a Label, an enum value, or a value
// of an empty tag type.
template <class L>
concept IntoLabel = std::is_same_v<std::decay_t<L>, Label> || std::is_enum_v<std::decay_t<L>> ||
                    (std::is_empty_v<std::decay_t<L>> && std::is_class_v<std::decay_t<L>> &&
                     !requires { std::decay_t<L>::is_system_fn; });

template <class L>
Label into_label(L&& l) {
  using D = std::decay_t<L>;
  if constexpr (std::is_same_v<D, Label>) {
    return l;
  } else if constexpr (std::is_enum_v<D>) {
    return label(l);
  } else {
    return label<D>();
  }
}

}  // namespace fw

template <>
struct std::hash<fw::Label> {
  std::size_t operator()(fw::Label l) const noexcept { return std::hash<const void*>{}(l.id()); }
};
