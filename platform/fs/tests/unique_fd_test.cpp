// Ownership of a descriptor: closed when the owner goes, handed over intact
// by a move or release(), never closed twice.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "kelvo/platform/unique_fd.hpp"

namespace kelvo::platform {
namespace {

// F_GETFD only reads a flag and fails for a number that is not open, so the probe leaves the
// descriptor as it was.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, closes_on_scope_exit_and_after_a_move_only_once) {
  int raw = -1;
  {
    UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    raw = first.get();
    ASSERT_TRUE(first.valid());
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  // The number is free only if third closed it; first and second gave up ownership and must not
  // have closed it earlier.
  EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, release_hands_over_and_reset_closes_the_old_one) {
  UniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int released = owner.release();
  EXPECT_FALSE(owner.valid());
  EXPECT_TRUE(is_open(released));
  owner.reset(released);
  const int replacement = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // released is still open here, so the system must pick another number; equal numbers would make
  // the checks below meaningless.
  ASSERT_NE(replacement, released);
  owner.reset(replacement);
  EXPECT_FALSE(is_open(released));
  EXPECT_TRUE(is_open(replacement));
  owner.reset();
  EXPECT_FALSE(is_open(replacement));
}

}  // namespace
}  // namespace kelvo::platform
