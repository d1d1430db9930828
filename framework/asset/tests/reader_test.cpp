/*
 * Checks a file reader on a real temporary directory and an embedded reader on an in-memory
 * registry, through the same calls to read, list and classify paths. read_all folds both outcomes
 * of a read, bytes or error text, into one string, so a table can expect either. The fixture
 * writes its small tree before a test body and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "fw/asset/embedded.hpp"
#include "fw/asset/reader.hpp"

namespace {

std::string text_of(const std::vector<std::byte>& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// The "error: " prefix tells a failure from file contents. EXPECT is used because ASSERT needs a
// function that returns void.
std::string read_all(fw::AssetReader& r, const std::filesystem::path& p) {
  auto reader = r.read(p);
  if (!reader) {
    std::string e;
    fw::fw_display(e, reader.error());
    return "error: " + e;
  }
  std::vector<std::byte> out;
  EXPECT_TRUE((*reader)->read_to_end(out));
  return text_of(out);
}

class FileReaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test binaries running at the same time out of each other's directory.
    root_ = std::filesystem::temp_directory_path() / ("fw_reader_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "shaders");
    // The stream is a temporary, closed at the end of the statement, so the text is written out
    // before a test reads it.
    std::ofstream(root_ / "city-overview.kom") << "overview";
    std::ofstream(root_ / "city-overview.kom.meta") << "meta";
    std::ofstream(root_ / "shaders" / "hair_cards.wesl") << "wesl";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(FileReaderTest, read_table) {
  fw::FileAssetReader r(root_);
  struct Case {
    const char* path;
    std::string expected;
  };
  // A ".." is fine while the result stays under the root, as in shaders/../city-overview.kom, but
  // ../etc/passwd leaves it. Errors repeat the path as asked, without the root. A directory read
  // as a file is not found.
  const Case cases[] = {
      {"city-overview.kom", "overview"},
      {"./city-overview.kom", "overview"},
      {"shaders//hair_cards.wesl", "wesl"},
      {"shaders/../city-overview.kom", "overview"},
      {"missing.kom", "error: Path not found: missing.kom"},
      {"../etc/passwd", "error: Path not found: ../etc/passwd"},
      {"/etc/passwd", "error: Path not found: /etc/passwd"},
      {"shaders", "error: Path not found: shaders"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(r, c.path), c.expected) << c.path;
}

TEST_F(FileReaderTest, meta_directories_and_chunked_reads) {
  fw::FileAssetReader r(root_);
  auto meta = r.read_meta_bytes("city-overview.kom");
  ASSERT_TRUE(meta);
  EXPECT_EQ(text_of(*meta), "meta");
  EXPECT_FALSE(r.read_meta_bytes("shaders/hair_cards.wesl"));
  auto listing = r.read_directory("");
  ASSERT_TRUE(listing);
  // Entries are relative to the root and compared in order. The .meta file is on disk but is not
  // listed.
  EXPECT_EQ(*listing, (std::vector<std::filesystem::path>{"city-overview.kom", "shaders"}));
  EXPECT_EQ(r.is_directory("shaders").value(), true);
  EXPECT_EQ(r.is_directory("city-overview.kom").value(), false);
  EXPECT_EQ(r.is_directory("nothing").error().kind, fw::AssetReaderError::Kind::NotFound);

  // Small reads until the end reports 0.
  auto reader = r.read("city-overview.kom");
  ASSERT_TRUE(reader);
  std::string got;
  // Three bytes are fewer than the eight of "overview", so one read cannot return it all and the
  // reader has to keep its position.
  std::byte buf[3];
  for (;;) {
    auto n = (*reader)->read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buf), *n);
  }
  EXPECT_EQ(got, "overview");
}

TEST(EmbeddedReader, serves_the_registry_and_lists_folders) {
  fw::EmbeddedAssetRegistry reg;
  reg.insert_asset("volmar_render/view.wesl", {std::byte{'v'}});
  reg.insert_asset("volmar_render/sub/a.wesl", {std::byte{'a'}});
  auto r = reg.make_reader();
  EXPECT_EQ(read_all(*r, "volmar_render/view.wesl"), "v");
  // Inserted after the reader was made: still seen.
  reg.insert_asset("late/x.txt", {std::byte{'x'}});
  EXPECT_EQ(read_all(*r, "late/x.txt"), "x");
  // The folder sub was never inserted: it follows from the path of sub/a.wesl. Entries carry their
  // full registry path.
  EXPECT_EQ(r->read_directory("volmar_render").value(),
            (std::vector<std::filesystem::path>{"volmar_render/sub", "volmar_render/view.wesl"}));
  EXPECT_TRUE(r->is_directory("volmar_render").value());
  EXPECT_FALSE(r->is_directory("volmar_render/view.wesl").value());
  EXPECT_EQ(read_all(*r, "nope"), "error: Path not found: nope");
}

}  // namespace
