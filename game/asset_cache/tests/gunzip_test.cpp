// The fetch layer's gzip decoding at its bound: the largest body that may
// inflate, one byte more, and buffers that stay within the cap meanwhile.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "../src/gzip.hpp"
#include "cache_fixture.hpp"

namespace kelvo::game::asset_cache {
namespace {

using testing::gzip;

std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

TEST(Gunzip, inflates_up_to_the_cap_and_refuses_one_byte_more_without_growing_past_it) {
  struct Case {
    std::uint64_t inflated;
    GunzipStatus status;
  };
  for (const Case c : {Case{MAX_ASSET_BYTES, GunzipStatus::Ok}, Case{MAX_ASSET_BYTES + 1, GunzipStatus::TooLarge}}) {
    const std::string body = gzip(std::string(static_cast<std::size_t>(c.inflated), '\0'));
    const GunzipResult r = gunzip_capped(bytes_of(body), MAX_ASSET_BYTES);
    EXPECT_EQ(r.status, c.status) << c.inflated;
    EXPECT_EQ(r.bytes.size(), c.status == GunzipStatus::Ok ? c.inflated : 0u);
    // The one byte of room past the cap is all the decoder ever holds.
    EXPECT_LE(r.bytes.capacity(), MAX_ASSET_BYTES + 1) << c.inflated;
  }
}

TEST(Gunzip, cut_and_garbled_members_are_corrupt_with_a_reason) {
  const std::string good = gzip("cell 1: vertices 3\n");
  for (const std::string& body : {good.substr(0, good.size() - 5), std::string("\x1f\x8b\x08\x00garbage", 11),
                                   std::string()}) {
    const GunzipResult r = gunzip_capped(bytes_of(body), 1024);
    EXPECT_EQ(r.status, GunzipStatus::Corrupt);
    EXPECT_FALSE(r.message.empty());
    EXPECT_TRUE(r.bytes.empty());
  }
}

}  // namespace
}  // namespace kelvo::game::asset_cache
