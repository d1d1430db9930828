#pragma once
// What the file tests share: a fresh folder per test case under the
// system's temporary folder (removed after it), and whole-file reads and
// writes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

namespace kelvo::platform::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

inline std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

// root_ is "{temp}/{prefix}{pid}_{test name}", made empty for each case.
class TempRootTest : public ::testing::Test {
protected:
  explicit TempRootTest(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    root_ = fs::temp_directory_path() / (prefix_ + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;

private:
  std::string prefix_;
};

}  // namespace kelvo::platform::testing
