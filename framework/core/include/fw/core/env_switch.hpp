#pragma once
// Process switches read from environment variables.
//
// A switch is either read once per process (the first call reads the
// variable, later calls answer the same even when the variable changed) or
// read again on every use. Both tell the three states of a variable apart
// through EnvValue: absent, present but not valid UTF-8, or a value (empty
// included), so a caller can treat "not Unicode" differently from "unset".
//
//   static fw::OnceEnvSwitch history{"MY_SWITCH", fw::env_is_exactly("1")};
//   if (history.get()) ...
//
// Threads: any; the first get() of a OnceEnvSwitch reads the variable under
// a once-flag.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "fw/core/env.hpp"

namespace fw {

using EnvPredicate = std::function<bool(const EnvValue&)>;

// True only for a value that is exactly `text`, byte for byte ("1 ", "true"
// and a non-Unicode value are all false).
EnvPredicate env_is_exactly(std::string text);
// True whenever the variable is present, empty or not valid UTF-8 included.
EnvPredicate env_is_present();

// Reads `name` now and answers `predicate` of it (the read-each-use form).
bool read_env_switch(const std::string& name, const EnvPredicate& predicate);

// A switch read on its first get() and kept for the life of the object.
class OnceEnvSwitch {
public:
  OnceEnvSwitch(std::string name, EnvPredicate predicate) : name_(std::move(name)), predicate_(std::move(predicate)) {}
  bool get() const;
  const std::string& name() const { return name_; }

private:
  std::string name_;
  EnvPredicate predicate_;
  mutable std::once_flag once_;
  mutable bool value_ = false;
};

}  // namespace fw
