#pragma once
// The on-disk store of the native asset cache, shared by the cache readers
// and the refresh worker. It keeps nothing in memory: every call goes to the
// disk, so reader threads and the worker use it at the same time without
// locks. Atomic renames give every reader a whole old or a whole new file.
//
// Layout below the cache root (a name with "/" makes nested folders):
//   records/{name}.json      the Record of asset {name}
//   blobs/{name}/{digest}    the stored bytes; {digest} is their SHA-256
//   ... with ".part"         temporary files of write_atomic

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/game/asset_cache/bytes.hpp"
#include "kelvo/game/records/asset_record.hpp"
#include "kelvo/platform/io_error.hpp"

namespace kelvo::game::asset_cache {

// The largest blob the store accepts, and the largest response body or
// decompressed body that a fetch accepts (96 MiB).
inline constexpr std::uint64_t MAX_ASSET_BYTES = 100663296;

// 64 characters, each 0-9 or a-f. Uppercase never matches: digests are
// compared byte for byte.
bool is_digest(std::string_view text);

std::filesystem::path record_path(const std::filesystem::path& cache_root, std::string_view name);
std::filesystem::path blob_path(const std::filesystem::path& cache_root, std::string_view name,
                                std::string_view digest);

// Missing file, read error or unreadable content: the default record.
Record load_record(const std::filesystem::path& cache_root, std::string_view name);

// Writes the compact record atomically to records/{name}.json.
fw::Expected<void, platform::IoError> save_record(const std::filesystem::path& cache_root, std::string_view name,
                                                  const Record& record);

// The bytes of the record's blob when the record names a well-formed digest,
// the file reads, holds at most MAX_ASSET_BYTES and hashes to that digest;
// nothing otherwise. The bytes are hashed as they are read, while still in
// the cache.
std::optional<Bytes> read_verified_blob(const std::filesystem::path& cache_root, std::string_view name,
                                        const Record& record);

// Whether the file hashes to `digest` and holds at most MAX_ASSET_BYTES,
// hashing it as a stream without keeping it (one 256 KiB buffer).
bool file_matches_digest(const std::filesystem::path& path, std::string_view digest);

// Temporary file beside the target, flushed, renamed over the target. A
// target without a file name is a programming error and stops the program.
fw::Expected<void, platform::IoError> write_atomic(const std::filesystem::path& path,
                                                   std::span<const std::byte> bytes);

}  // namespace kelvo::game::asset_cache
