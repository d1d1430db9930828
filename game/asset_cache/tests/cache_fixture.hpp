/*
 * Sets up a cache folder on disk in a chosen state and reads back what a test run left in it. The
 * hold helper writes the blob first, under the path made from its own digest, and then saves a
 * record naming that digest, so read_verified_blob accepts the pair. TempRoot owns the folder the
 * other helpers are pointed at, and it has to outlive whatever still uses that folder.
 */
#pragma once
// Small helpers shared by the cache tests: a scratch cache root, whole-file
// reads and writes, gzip encoding and digests.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "kelvo/game/asset_cache/store.hpp"
#include "kelvo/platform/sha256.hpp"

namespace kelvo::game::asset_cache::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened reads as "", so a missing record and an empty one look the same
  // to callers.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const fs::path& p, const std::string& s) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

inline std::string digest(const std::string& s) { return platform::sha256_hex(s); }

inline Bytes to_bytes(const std::string& s) {
  Bytes b(s.size());
  std::memcpy(b.data(), s.data(), s.size());
  return b;
}

template <class Buffer>
std::string to_text(const Buffer& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

inline std::string gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own wrapper.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  // Sized for the worst case, so a single deflate call with Z_FINISH can take all the input.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A fresh folder per test, removed afterwards.
class TempRoot {
public:
  TempRoot() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("kelvo_cache_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempRoot() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// The file names below blobs/{name}/.
inline std::set<std::string> blob_files(const fs::path& root, const std::string& name) {
  std::set<std::string> out;
  std::error_code ec;
  // With the error code overload a missing folder gives an empty range, so a name without blobs
  // yields an empty set.
  for (const auto& e : fs::directory_iterator(root / "blobs" / name, ec)) out.insert(e.path().filename().string());
  return out;
}

// A record naming a blob whose file holds `bytes`.
inline void hold(const fs::path& root, const std::string& name, const std::string& bytes, const std::string& etag,
                 std::uint64_t checked = 100) {
  const std::string d = digest(bytes);
  spit(blob_path(root, name, d), bytes);
  ASSERT_TRUE(save_record(root, name, Record{checked, etag, d, false}).has_value());
}

}  // namespace kelvo::game::asset_cache::testing
