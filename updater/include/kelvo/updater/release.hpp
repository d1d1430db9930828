#pragma once
// One release as the release API describes it, and the fixed limits the
// answer is held to.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvo::updater {

struct Release {
  std::int64_t code = 0;  // "version_code"
  std::string version;    // "version_name", shown to the user
  std::string url;        // "download_url", the installer's address

  friend bool operator==(const Release&, const Release&) = default;
};

// The release channel as decoded from the answer envelope
// {"data": {"service": {...}}}.
struct ServiceAnswer {
  std::string slug;               // "slug"
  std::optional<Release> latest;  // "last_version"; absent or null: no release
};

// Releases below this code were built before the updater existed and are
// never offered.
inline constexpr std::int64_t RELEASE_THRESHOLD = 208;

// A body longer than this is refused without being decoded; a body of exactly
// this size is still read.
inline constexpr std::size_t ANSWER_SIZE_LIMIT = 65536;

// Connection, request and reading of the answer together.
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{4000};

inline constexpr std::string_view RELEASE_QUERY_PATH = "/api/v1/services/";

}  // namespace kelvo::updater
