#pragma once
// A JSON value as the HUD link carries it: parsed from an inbound line
// under the game's reading rules (one value, whitespace around it, at most
// 127 nested levels, UTF-8 text), or built by the game and rendered
// compactly with object keys in ascending byte order.
//
// Cost: a parse allocates one node per array element and object member;
// a 2,000,000-byte line is the largest a HUD can send.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo::game::hud {

class JsonValue {
public:
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, std::less<>>;

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : v_(b) {}
  JsonValue(double d) : v_(d) {}
  JsonValue(float f) : v_(static_cast<double>(f)) {}
  // Counts go out as unsigned integers.
  JsonValue(std::uint64_t u) : v_(u) {}
  JsonValue(std::uint32_t u) : v_(static_cast<std::uint64_t>(u)) {}
  JsonValue(std::int64_t i) : v_(i) {}
  JsonValue(int i) : v_(static_cast<std::int64_t>(i)) {}
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(std::string_view s) : v_(std::string(s)) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(Array a) : v_(std::move(a)) {}
  JsonValue(Object o) : v_(std::move(o)) {}

  // Copies and moves live in json_value.cpp. Inlined into a caller, the
  // variant's per-alternative move lets GCC 12 at -O2 and above guess at
  // uninitialized members on paths that never run (a value bounced back from
  // a closed queue); one out-of-line move is cheap next to a message.
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_number() const {
    return std::holds_alternative<double>(v_) || std::holds_alternative<std::uint64_t>(v_) ||
           std::holds_alternative<std::int64_t>(v_);
  }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }
  bool is_object() const { return std::holds_alternative<Object>(v_); }

  bool as_bool() const { return std::get<bool>(v_); }
  // Any number as a double (integers converted).
  double as_double() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Calls `f` with the stored alternative: std::monostate (null), bool,
  // double (a number written with a fraction or exponent, or beyond 64-bit
  // integers), std::uint64_t, std::int64_t (a negative integer), std::string,
  // Array or Object.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), v_);
  }

  // Compact rendering: no whitespace, keys in ascending byte order, reals
  // in their shortest round-trip form, non-finite reals as null.
  std::string dump() const;
  void dump_to(std::string& out) const;

  friend bool operator==(const JsonValue&, const JsonValue&) = default;

private:
  std::variant<std::monostate, bool, double, std::uint64_t, std::int64_t, std::string, Array, Object> v_;
};

// One JSON value with only whitespace (space, tab, CR, LF) around it; none
// for anything else, an empty text included.
std::optional<JsonValue> parse_json(std::string_view text);

}  // namespace kelvo::game::hud
