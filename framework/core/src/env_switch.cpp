/*
 * Turns environment variables into booleans through predicates, read on each call or once per
 * OnceEnvSwitch.
 */
#include "fw/core/env_switch.hpp"

namespace fw {

EnvPredicate env_is_exactly(std::string text) {
  return [text = std::move(text)](const EnvValue& v) { return v.is_value() && v.value() == text; };
}

EnvPredicate env_is_present() {
  return [](const EnvValue& v) { return !v.is_absent(); };
}

bool read_env_switch(const std::string& name, const EnvPredicate& predicate) { return predicate(env_var(name)); }

bool OnceEnvSwitch::get() const {
  // Later changes to the variable go unseen; if the read throws, the next call tries again.
  std::call_once(once_, [this] { value_ = read_env_switch(name_, predicate_); });
  return value_;
}

}  // namespace fw
