// New files: created exclusively (an existing file or link stays as it
// was), written whole, and the failing step named.

#include "kelvo/platform/new_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "fs_test_support.hpp"

namespace kelvo::platform {
namespace {

using namespace testing;

class NewFile : public TempRootTest {
protected:
  NewFile() : TempRootTest("kelvo_new_file_") {}
};

TEST_F(NewFile, writes_a_new_file_and_refuses_an_existing_name_or_link) {
  const fs::path target = root_ / "a.raw";
  ASSERT_FALSE(write_new_file(target, bytes_of("first")).has_value());
  EXPECT_EQ(slurp(target), "first");
  const auto again = write_new_file(target, bytes_of("second"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->step, NewFileStep::Create);
  EXPECT_EQ(again->error.os_error, EEXIST);
  EXPECT_EQ(slurp(target), "first");

  fs::create_symlink(root_ / "elsewhere", root_ / "link.raw");
  const auto link = write_new_file(root_ / "link.raw", bytes_of("x"));
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->step, NewFileStep::Create);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

TEST_F(NewFile, an_empty_range_creates_an_empty_file_and_a_missing_folder_fails_creation) {
  ASSERT_FALSE(write_new_file(root_ / "empty.raw", {}).has_value());
  EXPECT_EQ(fs::file_size(root_ / "empty.raw"), 0u);
  const auto missing = write_new_file(root_ / "no" / "such.raw", bytes_of("x"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->step, NewFileStep::Create);
  EXPECT_EQ(missing->error.os_error, ENOENT);
}

TEST_F(NewFile, a_write_that_fails_is_the_write_step) {
  // A pipe whose reader is gone refuses every write (SIGPIPE ignored so
  // the write reports EPIPE instead of ending the test).
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const auto e = write_whole(fds[1], bytes_of("x"), 16);
  ::close(fds[1]);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->os_error, EPIPE);
}

}  // namespace
}  // namespace kelvo::platform
