#pragma once
// Process environment: variables, arguments and the program path, as the
// operating system hands them over.

#include <string>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"

namespace fw {

// An environment variable: absent, present but not valid UTF-8 (invalid), or
// a value. An empty value counts as set.
class EnvValue {
public:
  enum class Kind { Absent, Invalid, Value };

  static EnvValue absent() { return EnvValue(Kind::Absent, {}); }
  static EnvValue invalid(std::string raw) { return EnvValue(Kind::Invalid, std::move(raw)); }
  static EnvValue value_of(std::string v) { return EnvValue(Kind::Value, std::move(v)); }

  Kind kind() const { return kind_; }
  bool is_absent() const { return kind_ == Kind::Absent; }
  bool is_invalid() const { return kind_ == Kind::Invalid; }
  bool is_value() const { return kind_ == Kind::Value; }
  // The text; fatal unless is_value().
  const std::string& value() const;
  std::string value_or(std::string fallback) const { return is_value() ? text_ : std::move(fallback); }
  // The raw bytes of a present variable (also when it is invalid).
  const std::string& raw() const { return text_; }

  friend bool operator==(const EnvValue&, const EnvValue&) = default;

private:
  EnvValue(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

EnvValue env_var(const std::string& name);

bool is_valid_utf8(std::string_view bytes);

// The process arguments as raw bytes, program name first.
std::vector<std::string> args_os();

// The path of the running program.
Expected<std::string, std::string> current_exe();

}  // namespace fw
