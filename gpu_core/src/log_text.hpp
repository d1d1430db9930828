#pragma once
// Writes a call-log line in place, into the string its ring slot keeps.
// Built the usual way (`"op " + to_string(id) + ...`) a line made four to
// six temporaries and freed the slot's old buffer for the new one; a
// submission logs about a dozen lines, and their allocations were most of
// its fixed cost over the raw driver calls. Appending into the kept buffer
// makes the same text with no allocation once the buffer has grown.

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

#include "kelvo/gpu_core/id.hpp"

namespace kelvo::gpu_core {

class LogText {
 public:
  explicit LogText(std::string& out) noexcept : out_(out) {}

  LogText& operator<<(std::string_view s) {
    out_.append(s);
    return *this;
  }
  LogText& operator<<(const char* s) { return *this << std::string_view(s); }
  LogText& operator<<(const std::string& s) { return *this << std::string_view(s); }
  LogText& operator<<(char c) {
    out_.push_back(c);
    return *this;
  }
  // Decimal, as std::to_string writes it.
  template <std::integral N>
    requires(!std::same_as<N, char> && !std::same_as<N, bool>)
  LogText& operator<<(N n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out_.append(digits, static_cast<std::size_t>(end - digits));
    return *this;
  }
  // "Buffer#3", "Buffer#none": as to_string(Id).
  template <ObjectKind K>
  LogText& operator<<(Id<K> id) {
    *this << object_kind_name(K) << '#';
    if (id.is_none()) return *this << "none";
    return *this << id.serial();
  }

 private:
  std::string& out_;
};

}  // namespace kelvo::gpu_core
