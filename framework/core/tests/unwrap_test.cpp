/*
 * Pins the message and detail that unwrap, expect and assert_eq put into a Fatal for errors, empty
 * optionals, null pointers and unequal values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fw/core/unwrap.hpp"
#include "fw/testing/fatal.hpp"

namespace {

enum class LoadError { NotFound, Corrupt };
// Supplies the text `Corrupt` that the test finds in the detail.
FW_ENUM_NAMES(LoadError, NotFound, Corrupt)

fw::Expected<int, LoadError> load(bool ok) {
  if (ok) return 5;
  return fw::unexpected(LoadError::Corrupt);
}

TEST(Unwrap, fatal_texts_and_details) {
  EXPECT_EQ(fw::unwrap(load(true)), 5);
  try {
    (void)fw::unwrap(load(false));
    // Reached only when nothing was thrown. FAIL returns from the test, so the handler below
    // cannot hide it.
    FAIL();
  } catch (const fw::Fatal& f) {
    EXPECT_EQ(f.message(), "called `Result::unwrap()` on an `Err` value");
    EXPECT_EQ(f.detail(), "Corrupt");
  }
  EXPECT_FATAL((void)fw::unwrap(std::optional<int>()), "called `Option::unwrap()` on a `None` value");
  EXPECT_FATAL((void)fw::expect(std::optional<int>(), "no primary window"), "no primary window");
  int* none = nullptr;
  EXPECT_FATAL((void)fw::expect(none, "resource missing"), "resource missing");
  try {
    fw::assert_eq(std::string("a"), std::string("b"), "names differ");
    FAIL();
  } catch (const fw::Fatal& f) {
    EXPECT_EQ(f.message(), "names differ");
    EXPECT_EQ(f.detail(), "left: \"a\", right: \"b\"");
  }
  fw::assert_eq(1.0f, 1.0f, "equal");
}

}  // namespace
