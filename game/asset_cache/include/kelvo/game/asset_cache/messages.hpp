#pragma once
// What passes between the cache readers and the refresh worker.
//
//   readers --CacheRequest (bounded, 256)--> worker
//   worker  --FetchReply (one slot per Fetch)--> the waiting reader
//   worker  --changed asset names (unbounded)--> main world reload step
//
// Readers never block on the request queue: a full or closed queue fails the
// send at once.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <variant>

#include "fw/core/channel.hpp"
#include "fw/core/expected.hpp"
#include "fw/core/mutex.hpp"

namespace kelvo::game::asset_cache {

inline constexpr std::size_t REQUEST_QUEUE_CAPACITY = 256;

// An I/O failure handed to the asset system; its text is the fetch's
// message ("checksum mismatch", the HTTP client's error, ...).
struct CacheIoError {
  std::string message;
  friend bool operator==(const CacheIoError&, const CacheIoError&) = default;
};

using FetchReply = fw::Expected<void, CacheIoError>;

struct RefreshRequest {
  // Served from the cache (or known revoked): schedule its revalidation.
  std::string name;
};

struct FetchRequest {
  // No usable blob: fetch now and answer on `reply`.
  std::string name;
  fw::Sender<FetchReply> reply;
};

using CacheRequest = std::variant<RefreshRequest, FetchRequest>;

// Names for which a Refresh was queued during this run; shared by every
// reader, never emptied.
using QueuedRefreshes = fw::Mutex<std::unordered_set<std::string>>;

}  // namespace kelvo::game::asset_cache
