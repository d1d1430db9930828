// Opening only plain files: links, FIFOs and folders under a known name are
// refused at once (a FIFO must not make the open wait for a writer).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kelvo/platform/regular_file.hpp"

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, only_a_plain_file_opens) {
  const fs::path root = fs::temp_directory_path() / ("kelvo_regular_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "folder");
  std::ofstream(root / "plain") << "abc";
  fs::create_symlink(root / "plain", root / "link");
  fs::create_symlink(root / "gone", root / "dangling");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

  const UniqueFd plain = open_regular_file(root / "plain");
  ASSERT_TRUE(plain.valid());
  char buf[8] = {};
  EXPECT_EQ(::read(plain.get(), buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  for (const char* name : {"link", "dangling", "fifo", "folder", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(open_regular_file(root / name).valid());
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace kelvo::platform
