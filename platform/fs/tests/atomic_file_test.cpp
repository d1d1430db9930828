// Atomic replacement: the temporary name rule, failures that leave the
// target alone, and a crash injected between every pair of steps (a forked
// child ends itself at the step) leaving the old or the new file, never a
// torn one.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fs_test_support.hpp"
#include "kelvo/platform/atomic_file.hpp"

namespace kelvo::platform {
namespace {

using namespace testing;

class AtomicFile : public TempRootTest {
protected:
  AtomicFile() : TempRootTest("kelvo_atomic_") {}
};

TEST_F(AtomicFile, temporary_name_replaces_the_last_extension) {
  EXPECT_EQ(atomic_temp_path("records/city-overview.kom.json"), fs::path("records/city-overview.kom.part"));
  EXPECT_EQ(atomic_temp_path("records/scan-game/eye.jpg.json"), fs::path("records/scan-game/eye.jpg.part"));
  EXPECT_EQ(atomic_temp_path("blobs/a.ksp/0123abcd"), fs::path("blobs/a.ksp/0123abcd.part"));
}

TEST_F(AtomicFile, creates_folders_and_replaces_the_target) {
  const fs::path target = root_ / "records" / "scan-game" / "eye.jpg.json";
  ASSERT_FALSE(write_atomic(target, bytes_of("first")).has_value());
  EXPECT_EQ(slurp(target), "first");
  ASSERT_FALSE(write_atomic(target, bytes_of("second, longer")).has_value());
  EXPECT_EQ(slurp(target), "second, longer");
  ASSERT_FALSE(write_atomic(target, bytes_of("")).has_value());
  EXPECT_EQ(slurp(target), "");
  EXPECT_FALSE(fs::exists(root_ / "records" / "scan-game" / "eye.jpg.part"));
}

TEST_F(AtomicFile, failures_leave_the_target_unchanged) {
  // A file where a folder should be: the folder step fails.
  spit(root_ / "blobs", "not a folder");
  const auto e1 = write_atomic(root_ / "blobs" / "x" / "abc", bytes_of("new"));
  ASSERT_TRUE(e1.has_value());
  EXPECT_EQ(e1->os_error, ENOTDIR);

  // A folder where the temporary file should be: the open fails.
  const fs::path target = root_ / "t.json";
  spit(target, "old");
  fs::create_directories(root_ / "t.part");
  const auto e2 = write_atomic(target, bytes_of("new"));
  ASSERT_TRUE(e2.has_value());
  EXPECT_EQ(e2->os_error, EISDIR);
  EXPECT_EQ(slurp(target), "old");

  // A folder where the target is: the rename fails, the target stays.
  fs::remove_all(root_ / "t.part");
  fs::create_directories(root_ / "d.json" / "inner");
  const auto e3 = write_atomic(root_ / "d.json", bytes_of("new"));
  ASSERT_TRUE(e3.has_value());
  EXPECT_TRUE(fs::is_directory(root_ / "d.json" / "inner"));
}

TEST_F(AtomicFile, a_stale_temporary_file_is_truncated_and_reused) {
  const fs::path target = root_ / "r.json";
  spit(root_ / "r.part", std::string(5000, 'x'));
  ASSERT_FALSE(write_atomic(target, bytes_of("ok")).has_value());
  EXPECT_EQ(slurp(target), "ok");
  EXPECT_FALSE(fs::exists(root_ / "r.part"));
}

TEST_F(AtomicFile, a_link_in_place_of_the_temporary_file_is_never_followed) {
  // A planted link points outside the folder; the write must neither touch
  // what it points at nor install the link as the target.
  const fs::path outside = root_ / "outside.txt";
  spit(outside, "keep me");
  fs::create_directories(root_ / "cache");
  const fs::path target = root_ / "cache" / "r.json";
  for (const fs::path& link_to : {outside, root_ / "missing.txt"}) {
    SCOPED_TRACE(link_to);
    fs::remove(root_ / "cache" / "r.part");
    fs::create_symlink(link_to, root_ / "cache" / "r.part");
    ASSERT_FALSE(write_atomic(target, bytes_of("new")).has_value());
    EXPECT_EQ(slurp(target), "new");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(slurp(outside), "keep me");
    EXPECT_FALSE(fs::exists(root_ / "missing.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "cache" / "r.part")));
  }
}

TEST_F(AtomicFile, a_crash_between_any_two_steps_leaves_old_or_new) {
  const std::string old_text(3 * ATOMIC_WRITE_CHUNK / 2, 'o');
  std::string new_text(5 * ATOMIC_WRITE_CHUNK / 2, 'n');
  new_text[0] = 'N';
  const AtomicWriteStep steps[] = {AtomicWriteStep::FolderReady, AtomicWriteStep::TempOpened,
                                   AtomicWriteStep::ChunkWritten, AtomicWriteStep::Flushed,
                                   AtomicWriteStep::Closed, AtomicWriteStep::Renamed};
  for (const bool had_old : {true, false}) {
    for (const AtomicWriteStep stop_at : steps) {
      SCOPED_TRACE(::testing::Message() << "step " << static_cast<int>(stop_at) << " had_old " << had_old);
      const fs::path target = root_ / "blobs" / "a.ksp" / "target";
      fs::remove_all(root_ / "blobs");
      if (had_old) {
        fs::create_directories(target.parent_path());
        spit(target, old_text);
      }
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // The child dies at the step without unwinding or flushing anything,
        // like a process that is killed.
        const auto err = write_atomic(target, bytes_of(new_text), [&](AtomicWriteStep s) {
          if (s == stop_at) ::_exit(0);
        });
        ::_exit(err ? 2 : 3);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the probe did not stop the write";

      const bool replaced = stop_at == AtomicWriteStep::Renamed;
      if (replaced) {
        EXPECT_EQ(slurp(target), new_text);
      } else if (had_old) {
        EXPECT_EQ(slurp(target), old_text);
      } else {
        EXPECT_FALSE(fs::exists(target));
      }
      // Whatever the crash left, the next write completes.
      ASSERT_FALSE(write_atomic(target, bytes_of(new_text)).has_value());
      EXPECT_EQ(slurp(target), new_text);
    }
  }
}

}  // namespace
}  // namespace kelvo::platform
