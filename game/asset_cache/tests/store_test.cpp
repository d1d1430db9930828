// The store: records that read as the default, the atomic record write, and
// the blob test (digest form, size limit, content).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cache_fixture.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/game/asset_cache/store.hpp"

namespace kelvo::game::asset_cache {
namespace {

using namespace testing;

TEST(CacheStore, records_that_do_not_read_are_the_default_record) {
  TempRoot root;
  // The record is taken whole or not at all: without an etag, or with a repeated or wrongly typed
  // field, the readable check time of 5 is dropped too. A missing blob or revoked field just takes
  // its default, and unknown fields are ignored.
  const struct {
    const char* text;
    Record want;
  } cases[] = {
      {R"({"checked":5,"etag":""})", Record{5, "", std::nullopt, false}},
      {R"({"checked":5,"blob":null})", Record{}},
      {R"({"checked":5,"etag":"","etag":""})", Record{}},
      {R"({"checked":"5","etag":""})", Record{}},
      {"not json", Record{}},
      {"", Record{}},
      {R"({"checked":7,"etag":"e","blob":"b","revoked":true,"extra":1})", Record{7, "e", "b", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    spit(record_path(root.path(), "a.ksp"), c.text);
    EXPECT_EQ(load_record(root.path(), "a.ksp"), c.want);
  }
  EXPECT_EQ(load_record(root.path(), "never-written.ksp"), Record{});
  // A folder where the record file should be reads as the default as well, not as an error.
  fs::create_directories(record_path(root.path(), "a-folder.ksp"));
  EXPECT_EQ(load_record(root.path(), "a-folder.ksp"), Record{});
}

TEST(CacheStore, saving_a_nested_record_makes_its_folder_and_leaves_no_temporary) {
  TempRoot root;
  const Record r{1700000000, std::string(64, 'a'), std::nullopt, true};
  ASSERT_TRUE(save_record(root.path(), "scan-game/eye.jpg", r).has_value());
  // The exact text is pinned: field order, no blanks, and an absent blob written as null rather
  // than left out.
  EXPECT_EQ(slurp(root.path() / "records" / "scan-game" / "eye.jpg.json"),
            R"({"checked":1700000000,"etag":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","blob":null,"revoked":true})");
  EXPECT_FALSE(fs::exists(root.path() / "records" / "scan-game" / "eye.jpg.part"));
  EXPECT_EQ(load_record(root.path(), "scan-game/eye.jpg"), r);

  // A record folder that cannot be made: the error comes back.
  spit(root.path() / "records" / "blocked", "a file");
  // "blocked" is a regular file, so no folder of that name can be created for the record.
  EXPECT_FALSE(save_record(root.path(), "blocked/x.ksp", r).has_value());
}

TEST(CacheStore, a_blob_is_used_only_when_its_digest_form_and_content_match) {
  TempRoot root;
  const std::string bytes = "the bytes of a mesh";
  const std::string d = digest(bytes);
  spit(blob_path(root.path(), "m.ksp", d), bytes);
  std::string upper = d;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The right bytes are also stored under the uppercase and the shortened digest, so those two are
  // refused for their form and not because a file is missing.
  spit(blob_path(root.path(), "m.ksp", upper), bytes);
  spit(blob_path(root.path(), "m.ksp", d.substr(0, 63)), bytes);

  const auto got = read_verified_blob(root.path(), "m.ksp", Record{0, "", d, false});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(to_text(*got), bytes);
  EXPECT_FALSE(read_verified_blob(root.path(), "m.ksp", Record{0, "", upper, false}));
  EXPECT_FALSE(read_verified_blob(root.path(), "m.ksp", Record{0, "", d.substr(0, 63), false}));
  EXPECT_FALSE(read_verified_blob(root.path(), "m.ksp", Record{0, "", std::nullopt, false}));
  // Blobs are kept per asset name: the same digest held for m.ksp is not found for another name.
  EXPECT_FALSE(read_verified_blob(root.path(), "other.ksp", Record{0, "", d, false}));

  // Truncated by an interrupted copy.
  spit(blob_path(root.path(), "m.ksp", d), bytes.substr(0, 7));
  // The file keeps its digest name but now holds 7 of its 19 bytes. The content is hashed on
  // reading, so a file's name alone is no proof.
  EXPECT_FALSE(read_verified_blob(root.path(), "m.ksp", Record{0, "", d, false}));
  EXPECT_FALSE(file_matches_digest(blob_path(root.path(), "m.ksp", d), d));
}

// Both files get their true digest, so size is the one thing that separates the accepted blob from
// the refused one.
TEST(CacheStore, a_blob_of_exactly_the_limit_is_used_and_one_byte_more_is_not) {
  TempRoot root;
  // Sparse files of zeros: cheap to make at this size.
  const auto make = [&](std::uint64_t size) {
    const fs::path p = root.path() / ("z" + std::to_string(size));
    spit(p, "");
    // Growing the empty file this way fills it with zeros without writing them.
    fs::resize_file(p, size);
    return p;
  };
  const fs::path at_limit = make(MAX_ASSET_BYTES);
  const fs::path over = make(MAX_ASSET_BYTES + 1);
  platform::Sha256 h1, h2;
  const std::string zeros(1 << 20, '\0');
  // Hashes the zeros in 1 MiB pieces instead of reading the file. The division drops a remainder,
  // so this equals the file's digest only while the limit is a whole number of MiB.
  for (std::uint64_t i = 0; i < MAX_ASSET_BYTES / zeros.size(); ++i) h1.update(zeros);
  for (std::uint64_t i = 0; i < MAX_ASSET_BYTES / zeros.size(); ++i) h2.update(zeros);
  // The explicit length is needed: a view made from the literal alone would end at the zero byte
  // and add nothing.
  h2.update(std::string_view("\0", 1));
  const std::string d_at = platform::to_lower_hex(h1.finish());
  const std::string d_over = platform::to_lower_hex(h2.finish());
  fs::create_directories(blob_path(root.path(), "big.glb", d_at).parent_path());
  // Moved rather than copied; both paths lie below the same temporary root, so no data is
  // rewritten.
  fs::rename(at_limit, blob_path(root.path(), "big.glb", d_at));
  fs::rename(over, blob_path(root.path(), "big.glb", d_over));

  const auto got = read_verified_blob(root.path(), "big.glb", Record{0, "", d_at, false});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), MAX_ASSET_BYTES);
  EXPECT_TRUE(file_matches_digest(blob_path(root.path(), "big.glb", d_at), d_at));
  EXPECT_FALSE(read_verified_blob(root.path(), "big.glb", Record{0, "", d_over, false}));
  EXPECT_FALSE(file_matches_digest(blob_path(root.path(), "big.glb", d_over), d_over));
}

TEST(CacheStore, a_link_or_fifo_in_place_of_a_blob_or_record_is_nothing) {
  TempRoot root;
  const std::string bytes = "the bytes of a mesh";
  const std::string d = digest(bytes);
  const Record record{0, "", d, false};
  // The right bytes, but behind a link: never followed.
  const fs::path elsewhere = root.path() / "elsewhere";
  spit(elsewhere, bytes);
  fs::create_directories(blob_path(root.path(), "m.ksp", d).parent_path());
  fs::create_symlink(elsewhere, blob_path(root.path(), "m.ksp", d));
  EXPECT_FALSE(read_verified_blob(root.path(), "m.ksp", record));
  EXPECT_FALSE(file_matches_digest(blob_path(root.path(), "m.ksp", d), d));
  // A valid record with values unlike the default, so following the link would show up in the
  // comparison.
  spit(root.path() / "elsewhere.json", R"({"checked":7,"etag":"e","blob":null,"revoked":false})");
  fs::create_directories(record_path(root.path(), "m.ksp").parent_path());
  fs::create_symlink(root.path() / "elsewhere.json", record_path(root.path(), "m.ksp"));
  EXPECT_EQ(load_record(root.path(), "m.ksp"), Record{});

  // A FIFO: a writer waits to hand over the right bytes to whoever opens it.
  // Opening it must not wait for that writer, and what it says is no blob.
  const fs::path fifo = blob_path(root.path(), "f.ksp", d);
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Shared by both threads, hence atomic; it tells the writer to stop.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      // Non-blocking so that the writer never hangs in open when no reader comes, which would also
      // hang the join below.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO while nobody reads
      if (fd >= 0) {
        (void)!::write(fd, bytes.data(), bytes.size());
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The writer offers bytes that match the digest, so a reader that took data from the FIFO would
  // wrongly return a blob here.
  EXPECT_FALSE(read_verified_blob(root.path(), "f.ksp", record));
  EXPECT_FALSE(file_matches_digest(fifo, d));
  // Must be set before the join, since the writer loops until it sees it.
  done = true;
  writer.join();
}

TEST(CacheStore, an_atomic_write_needs_a_file_name) {
  // The root path has no last component to name a file by. This stops the program instead of
  // returning an error as a failed record write does.
  EXPECT_FATAL((void)write_atomic("/", {}), "atomic write target has no file name: /");
}

}  // namespace
}  // namespace kelvo::game::asset_cache
