/*
 * Converts between JSON text and a tree of JsonValue nodes. parse_json drives a Reader through
 * parse_value, which calls itself for each member and element; dump_to walks the tree the same way
 * and appends to one string through the JSON writer. Numbers keep their integer or real kind on
 * the way in, so rendering can choose the matching form on the way out.
 */
#include "kelvo/game/hud/json_value.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "kelvo/game/json/reader.hpp"
#include "kelvo/game/json/writer.hpp"

namespace kelvo::game::hud {

JsonValue::JsonValue(const JsonValue&) = default;
// Being noexcept lets a growing array move its elements to new storage instead of copying whole
// subtrees.
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

namespace {

using json::Reader;

// A number keeps how it was written: without fraction or exponent it is an
// integer (unsigned, or signed when negative) as long as it fits 64 bits, so
// list readers can refuse "3.0" or "1e2" where a whole number must be
// written as one. Anything else is its double value.
JsonValue number_value(std::string_view token, double value) {
  // For example, 7 becomes an unsigned integer, -7 a signed one, and 7.0 stays a double.
  if (token.find_first_of(".eE") != std::string_view::npos) return JsonValue(value);
  const char* first = token.data();
  const char* last = token.data() + token.size();
  if (token.starts_with('-')) {
    std::int64_t i = 0;
    // A value too large for 64 bits sets an error code, and control falls through to the double at
    // the end. 18446744073709551616 takes that path in the unsigned branch.
    if (std::from_chars(first, last, i).ec == std::errc{}) return JsonValue(i);
  } else {
    std::uint64_t u = 0;
    if (std::from_chars(first, last, u).ec == std::errc{}) return JsonValue(u);
  }
  return JsonValue(value);
}

// Recursion is bounded by the reader's nesting limit (127 levels).
bool parse_value(Reader& r, JsonValue& out) {
  switch (r.peek()) {
    case '{': {
      if (!r.enter_object("an object")) return false;
      JsonValue::Object obj;
      for (bool first = true;; first = false) {
        std::string_view key;
        std::size_t key_offset = 0;
        const Reader::Step s = r.next_key(first, key, key_offset);
        if (s == Reader::Step::Fail) return false;
        if (s == Reader::Step::End) break;
        // The key is only a view, so it is copied before the nested parse moves the reader on.
        std::string k(key);
        JsonValue member;
        if (!parse_value(r, member)) return false;
        // The last of several equal keys wins: {"a":1,"a":2} keeps 2.
        obj.insert_or_assign(std::move(k), std::move(member));
      }
      out = JsonValue(std::move(obj));
      return true;
    }
    case '[': {
      if (!r.enter_array("an array")) return false;
      JsonValue::Array arr;
      for (bool first = true;; first = false) {
        const Reader::Step s = r.next_item(first);
        if (s == Reader::Step::Fail) return false;
        if (s == Reader::Step::End) break;
        // The element is added as null and filled in place. The nested call works on its own
        // array, so the reference stays valid.
        if (!parse_value(r, arr.emplace_back())) return false;
      }
      out = JsonValue(std::move(arr));
      return true;
    }
    case '"': {
      std::string s;
      if (!r.read_string(s)) return false;
      out = JsonValue(std::move(s));
      return true;
    }
    case 't':
    case 'f': {
      bool b = false;
      if (!r.read_bool(b)) return false;
      out = JsonValue(b);
      return true;
    }
    case 'n': {
      bool is_null = false;
      if (!r.read_null(is_null)) return false;
      out = JsonValue();
      return is_null;
    }
    default: {
      const std::size_t begin = r.offset();  // peek() left the cursor at the number
      double d = 0.0;
      if (!r.read_f64(d)) return false;
      // The slice is the number as written, which number_value needs because the double no longer
      // shows a fraction or exponent.
      out = number_value(r.text().substr(begin, r.offset() - begin), d);
      return true;
    }
  }
}

}  // namespace

// Check is_number first: for any other kind the final std::get throws. Integers beyond 2^53 may be
// rounded.
double JsonValue::as_double() const {
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  return static_cast<double>(std::get<std::int64_t>(v_));
}

std::string JsonValue::dump() const {
  std::string out;
  dump_to(out);
  return out;
}

// Appends without clearing, so nested values share the caller's string.
void JsonValue::dump_to(std::string& out) const {
  struct Visit {
    std::string& out;
    void operator()(std::monostate) const { json::write_null(out); }
    void operator()(bool b) const { json::write_bool(out, b); }
    void operator()(double d) const { json::write_real(out, d); }
    void operator()(std::uint64_t u) const { json::write_u64(out, u); }
    void operator()(std::int64_t i) const { json::write_i64(out, i); }
    void operator()(const std::string& s) const { json::write_string(out, s); }
    void operator()(const Array& a) const {
      out.push_back('[');
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out.push_back(',');
        a[i].dump_to(out);
      }
      out.push_back(']');
    }
    void operator()(const Object& o) const {
      out.push_back('{');
      bool first = true;
      // The map iterates in ascending key order, which gives the rendering its fixed order.
      for (const auto& [k, v] : o) {
        if (!first) out.push_back(',');
        first = false;
        json::write_key(out, k);
        v.dump_to(out);
      }
      out.push_back('}');
    }
  };
  std::visit(Visit{out}, v_);
}

std::optional<JsonValue> parse_json(std::string_view text) {
  Reader r(text);
  JsonValue v;
  // The finish check refuses text after the value, so "1 2" gives none.
  if (!parse_value(r, v) || !r.finish()) return std::nullopt;
  return v;
}

}  // namespace kelvo::game::hud
