#include "kelvo/game/asset_cache/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "fw/core/fatal.hpp"
#include "kelvo/platform/atomic_file.hpp"
#include "kelvo/platform/regular_file.hpp"
#include "kelvo/platform/sha256.hpp"
#include "kelvo/platform/unique_fd.hpp"

namespace kelvo::game::asset_cache {

namespace {

// Small enough that each chunk is hashed while still in the L2 cache.
constexpr std::size_t READ_CHUNK = std::size_t{256} << 10;

// Reads up to `limit` bytes, retrying interrupted reads; false on a read
// error. `each` sees every chunk as it arrives.
template <class Each>
bool read_up_to(int fd, std::uint64_t limit, std::byte* dst, std::uint64_t& got, Each&& each) {
  got = 0;
  while (got < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(READ_CHUNK, limit - got));
    const ssize_t n = ::read(fd, dst + got, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    each(std::span<const std::byte>(dst + got, static_cast<std::size_t>(n)));
    got += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

bool is_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::filesystem::path record_path(const std::filesystem::path& cache_root, std::string_view name) {
  std::string file(name);
  file += ".json";
  return cache_root / "records" / file;
}

std::filesystem::path blob_path(const std::filesystem::path& cache_root, std::string_view name,
                                std::string_view digest) {
  return cache_root / "blobs" / std::string(name) / std::string(digest);
}

Record load_record(const std::filesystem::path& cache_root, std::string_view name) {
  platform::UniqueFd fd = platform::open_regular_file(record_path(cache_root, name));
  if (fd.get() < 0) return Record{};
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Record{};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  auto record = read_record(text);
  if (!record) return Record{};
  return std::move(*record);
}

fw::Expected<void, platform::IoError> save_record(const std::filesystem::path& cache_root, std::string_view name,
                                                  const Record& record) {
  const std::string text = record.to_json();
  return write_atomic(record_path(cache_root, name), std::as_bytes(std::span(text.data(), text.size())));
}

std::optional<Bytes> read_verified_blob(const std::filesystem::path& cache_root, std::string_view name,
                                        const Record& record) {
  if (!record.blob || !is_digest(*record.blob)) return std::nullopt;
  // A link or FIFO in place of the blob is no blob: refused, never followed
  // or waited on.
  platform::UniqueFd fd = platform::open_regular_file(blob_path(cache_root, name, *record.blob));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  // The size is only a hint for the buffer: the read itself is what counts,
  // capped one byte past the limit to tell "too large" from "exactly full".
  const std::uint64_t limit = MAX_ASSET_BYTES + 1;
  const std::uint64_t hint = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)), MAX_ASSET_BYTES);
  Bytes bytes(static_cast<std::size_t>(hint + 1));
  platform::Sha256 hasher;
  std::uint64_t total = 0;
  // The buffer grows when the file turns out longer than its size said (it
  // was being replaced meanwhile); each pass fills the free tail.
  for (;;) {
    if (total == bytes.size()) {
      if (bytes.size() >= limit) break;
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, bytes.size() * 2)));
    }
    const std::uint64_t room = bytes.size() - total;
    std::uint64_t n = 0;
    if (!read_up_to(fd.get(), room, bytes.data() + total, n, [&](std::span<const std::byte> c) { hasher.update(c); }))
      return std::nullopt;
    total += n;
    if (n < room) break;  // end of file
  }
  if (total > MAX_ASSET_BYTES) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(total));
  const platform::Sha256Digest d = hasher.finish();
  if (platform::to_lower_hex(d) != *record.blob) return std::nullopt;
  return bytes;
}

bool file_matches_digest(const std::filesystem::path& path, std::string_view digest) {
  if (!is_digest(digest)) return false;
  platform::UniqueFd fd = platform::open_regular_file(path);
  if (fd.get() < 0) return false;
  std::vector<std::byte> buf(READ_CHUNK);
  platform::Sha256 hasher;
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > MAX_ASSET_BYTES) return false;
    hasher.update(std::span<const std::byte>(buf.data(), static_cast<std::size_t>(n)));
  }
  return platform::to_lower_hex(hasher.finish()) == digest;
}

fw::Expected<void, platform::IoError> write_atomic(const std::filesystem::path& path,
                                                   std::span<const std::byte> bytes) {
  if (!path.has_filename()) fw::fatal("atomic write target has no file name: " + path.string());
  if (auto err = platform::write_atomic(path, bytes)) return fw::unexpected(std::move(*err));
  return {};
}

}  // namespace kelvo::game::asset_cache
