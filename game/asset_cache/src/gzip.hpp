#pragma once
// gzip decoding with an output cap, so a small body that inflates to far
// more than the cap is refused without being expanded.

#include <cstdint>
#include <span>
#include <string>

#include "kelvo/game/asset_cache/store.hpp"

namespace kelvo::game::asset_cache {

enum class GunzipStatus { Ok, TooLarge, Corrupt };

struct GunzipResult {
  GunzipStatus status = GunzipStatus::Ok;
  Bytes bytes;          // for Ok
  std::string message;  // for Corrupt
};

// Decodes the first gzip member of `input`, producing at most `max_out`
// bytes; more is TooLarge.
GunzipResult gunzip_capped(std::span<const std::byte> input, std::uint64_t max_out);

}  // namespace kelvo::game::asset_cache
