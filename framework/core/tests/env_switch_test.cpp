// Environment switches: exact values, presence, non-Unicode values and the
// read-once form that keeps its first answer.

#include "fw/core/env_switch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The match is on whole bytes: a trailing space, "true" or "01" does not count as "1". Presence
// asks only whether the variable is set, so an empty value and a byte that is not valid UTF-8 both
// count.
TEST(EnvSwitch, exactly_takes_only_the_one_value_and_presence_takes_any) {
  struct Row {
    const char* value;  // null: unset
    bool exactly_1, present;
  };
  const Row rows[] = {{nullptr, false, false}, {"1", true, true},     {"", false, true},      {"1 ", false, true},
                      {"true", false, true},   {"01", false, true},   {"\xff", false, true}};
  for (const Row& row : rows) {
    // The final 1 lets each row overwrite the value left by the previous one.
    if (row.value) ::setenv("FW_ENV_SWITCH_TEST", row.value, 1);
    else ::unsetenv("FW_ENV_SWITCH_TEST");
    EXPECT_EQ(fw::read_env_switch("FW_ENV_SWITCH_TEST", fw::env_is_exactly("1")), row.exactly_1) << (row.value ? row.value : "unset");
    EXPECT_EQ(fw::read_env_switch("FW_ENV_SWITCH_TEST", fw::env_is_present()), row.present);
  }
  ::unsetenv("FW_ENV_SWITCH_TEST");
}

TEST(EnvSwitch, a_once_switch_keeps_its_first_reading_after_the_variable_changes) {
  ::setenv("FW_ENV_SWITCH_ONCE", "1", 1);
  const fw::OnceEnvSwitch s{"FW_ENV_SWITCH_ONCE", fw::env_is_exactly("1")};
  // This first get() fixes the answer; changing and then removing the variable must not alter it.
  EXPECT_TRUE(s.get());
  ::setenv("FW_ENV_SWITCH_ONCE", "0", 1);
  EXPECT_TRUE(s.get());
  ::unsetenv("FW_ENV_SWITCH_ONCE");
  EXPECT_TRUE(s.get());
  // An absent variable is remembered too: setting it to "1" after the first reading still gives
  // false.
  const fw::OnceEnvSwitch unset{"FW_ENV_SWITCH_ONCE", fw::env_is_exactly("1")};
  EXPECT_FALSE(unset.get());
  ::setenv("FW_ENV_SWITCH_ONCE", "1", 1);
  EXPECT_FALSE(unset.get());
  ::unsetenv("FW_ENV_SWITCH_ONCE");
}

}  // namespace
