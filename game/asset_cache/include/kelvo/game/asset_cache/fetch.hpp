#pragma once
// One asset brought up to date with the asset server: a single HTTPS GET,
// conditional when a valid copy is held, then the record and blob on disk
// are updated. The server's entity tag is the SHA-256 of the bytes it sends,
// so every download is checked end to end. ".ksp" meshes travel gzip-encoded
// and are stored decompressed; everything else travels and is stored as is.
//
// Runs only on the refresh worker's thread, one fetch at a time. Memory: the
// body (at most 96 MiB) and for ".ksp" its decompressed copy (as much again).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "fw/core/expected.hpp"
#include "kelvo/platform/http_client.hpp"

namespace kelvo::game::asset_cache {

// The path below the server's origin under which assets are requested.
inline constexpr std::string_view ASSET_PATH = "/__drovan/assets/";

// Errors of the fetch itself; every other failure carries the underlying
// client or I/O error's text unchanged.
inline constexpr std::string_view MISSING_DIGEST = "missing asset digest";
inline constexpr std::string_view CELL_REPRESENTATION_CHANGED = "cell representation changed";
inline constexpr std::string_view OVERSIZED_ASSET = "oversized asset";
inline constexpr std::string_view CHECKSUM_MISMATCH = "checksum mismatch";
inline constexpr std::string_view OVERSIZED_CELL = "oversized cell";
inline constexpr std::string_view UNCONDITIONAL_304 = "Unconditional asset request returned 304";

struct FetchError {
  std::string message;
  friend bool operator==(const FetchError&, const FetchError&) = default;
};

// Whole UNIX seconds now; 0 when the clock is before 1970.
using UnixClock = std::function<std::uint64_t()>;
std::uint64_t system_unix_secs();

// The name is at least 4 bytes and ends with ".ksp" (case-sensitive).
bool is_ksp_name(std::string_view name);

// Returns whether the blob held for the name changed.
fw::Expected<bool, FetchError> fetch_asset(platform::HttpClient& client, std::string_view base_url,
                                           const std::filesystem::path& cache_root, std::string_view name,
                                           const UnixClock& clock = system_unix_secs);

}  // namespace kelvo::game::asset_cache
