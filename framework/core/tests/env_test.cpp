/*
 * Checks how environment variables are classified as absent, invalid or readable, which byte
 * sequences fail UTF-8 validation, and that the program's own name is found.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fw/core/env.hpp"
#include "fw/core/text.hpp"
#include "fw/testing/fatal.hpp"

namespace {

TEST(Env, variables_arguments_and_program_path) {
  ::setenv("FW_ENV_TEST_EMPTY", "", 1);
  ::setenv("FW_ENV_TEST_BAD", "\xff\xfe", 1);
  ::setenv("FW_ENV_TEST_OK", "caf\xC3\xA9", 1);
  ::unsetenv("FW_ENV_TEST_ABSENT");
  EXPECT_TRUE(fw::env_var("FW_ENV_TEST_ABSENT").is_absent());
  EXPECT_TRUE(fw::env_var("FW_ENV_TEST_BAD").is_invalid());
  // Set but empty is a real value, distinct from absent.
  EXPECT_EQ(fw::env_var("FW_ENV_TEST_EMPTY").value(), "");
  EXPECT_EQ(fw::env_var("FW_ENV_TEST_OK").value(), "caf\xC3\xA9");
  EXPECT_FATAL((void)fw::env_var("FW_ENV_TEST_ABSENT").value(), "environment variable not present");
  // An overlong form, a surrogate, a code point beyond U+10FFFF and a truncated sequence.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
    EXPECT_FALSE(fw::is_valid_utf8(bad)) << fw::debug(std::string(bad));
  auto args = fw::args_os();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("fw_core_tests"), std::string::npos);
  EXPECT_NE(fw::current_exe().value().find("fw_core_tests"), std::string::npos);
}

}  // namespace
