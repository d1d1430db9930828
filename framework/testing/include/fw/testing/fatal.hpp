/*
 * Runs a statement in a try block and turns the fw::Fatal it throws into gtest checks. One macro
 * compares the whole message, the other only its start. Both use EXPECT checks, so a mismatch is
 * recorded and the test goes on.
 */
#pragma once
// Matchers for the fatal stop: a statement that must stop with an exact
// message (or a message that starts with a given prefix).

#include <gtest/gtest.h>

#include <string>

#include "fw/core/fatal.hpp"

// The flag tells a statement that stopped from one that returned normally, which would otherwise
// pass without a single check. Only fw::Fatal is caught, so an exception of another type leaves
// the macro. A comma in stmt outside parentheses splits the macro's arguments.
#define EXPECT_FATAL(stmt, expected_message)                                        \
  do {                                                                              \
    bool fw_fatal_seen_ = false;                                                    \
    try {                                                                           \
      stmt;                                                                         \
    } catch (const ::fw::Fatal& fw_fatal_) {                                        \
      fw_fatal_seen_ = true;                                                        \
      EXPECT_EQ(fw_fatal_.message(), std::string(expected_message));                \
    }                                                                               \
    EXPECT_TRUE(fw_fatal_seen_) << "expected a fatal stop: " << (expected_message); \
  } while (false)

// rfind from position 0 can match only at index 0, so this is a starts-with test: prefix "ab"
// gives 0 for "abc" and npos for "cab". An empty prefix accepts every message.
#define EXPECT_FATAL_PREFIX(stmt, expected_prefix)                                              \
  do {                                                                                          \
    bool fw_fatal_seen_ = false;                                                                \
    try {                                                                                       \
      stmt;                                                                                     \
    } catch (const ::fw::Fatal& fw_fatal_) {                                                    \
      fw_fatal_seen_ = true;                                                                    \
      EXPECT_EQ(fw_fatal_.message().rfind(std::string(expected_prefix), 0), 0u)                 \
          << "message: " << fw_fatal_.message();                                                \
    }                                                                                           \
    EXPECT_TRUE(fw_fatal_seen_) << "expected a fatal stop starting with: " << (expected_prefix); \
  } while (false)
