// Publishing without replacing: a free name takes the file, an existing
// name (also one that appears after the caller checked it) is reported as
// Exists and keeps its bytes.

#include "kelvo/platform/publish.hpp"

#include <gtest/gtest.h>

#include "fs_test_support.hpp"

namespace kelvo::platform {
namespace {

using testing::slurp;
using testing::spit;

struct Publish : testing::TempRootTest {
  Publish() : TempRootTest("kelvo_publish_") {}
};

TEST_F(Publish, a_free_name_takes_the_file_and_the_temporary_name_goes) {
  spit(root_ / ".a.tmp", "receipt");
  EXPECT_FALSE(publish_no_replace(root_ / ".a.tmp", root_ / "a.txt"));
  EXPECT_EQ(slurp(root_ / "a.txt"), "receipt");
  EXPECT_FALSE(testing::fs::exists(root_ / ".a.tmp"));
}

TEST_F(Publish, a_file_planted_after_the_name_was_checked_is_kept_and_reported_as_existing) {
  spit(root_ / ".a.tmp", "mine");
  ASSERT_FALSE(testing::fs::exists(root_ / "a.txt"));  // the caller's check
  spit(root_ / "a.txt", "planted");                    // someone else, in between
  const auto e = publish_no_replace(root_ / ".a.tmp", root_ / "a.txt");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, PublishError::Kind::Exists);
  EXPECT_EQ(slurp(root_ / "a.txt"), "planted");
  EXPECT_EQ(slurp(root_ / ".a.tmp"), "mine");
}

TEST_F(Publish, a_missing_source_is_another_failure) {
  const auto e = publish_no_replace(root_ / "none", root_ / "b.txt");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, PublishError::Kind::Other);
  EXPECT_EQ(e->error.os_error, ENOENT);
}

}  // namespace
}  // namespace kelvo::platform
