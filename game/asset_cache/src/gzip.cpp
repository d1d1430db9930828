#include "gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace kelvo::game::asset_cache {

GunzipResult gunzip_capped(std::span<const std::byte> input, std::uint64_t max_out) {
  GunzipResult out;
  z_stream z{};
  // 16 + window bits: gzip wrapper only.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    out.status = GunzipStatus::Corrupt;
    out.message = "gzip decoder could not start";
    return out;
  }
  const auto corrupt = [&](std::string msg) {
    inflateEnd(&z);
    out.status = GunzipStatus::Corrupt;
    out.bytes.clear();
    out.message = std::move(msg);
    return std::move(out);
  };
  // One byte of room past the cap tells "exactly full" from "too large".
  const std::uint64_t cap = max_out + 1;
  std::size_t in_at = 0;
  out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::max<std::size_t>(input.size() * 4, 1 << 16))));
  std::size_t produced = 0;
  for (;;) {
    if (z.avail_in == 0 && in_at < input.size()) {
      const std::size_t n = std::min<std::size_t>(input.size() - in_at, UINT_MAX);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(input.data() + in_at));
      z.avail_in = static_cast<uInt>(n);
      in_at += n;
    }
    if (produced == out.bytes.size()) {
      if (out.bytes.size() >= cap) break;
      // Reserve first: resize alone may grow the capacity to twice the old
      // one, past the cap (near 200 MiB for a 96 MiB limit).
      const auto grown = static_cast<std::size_t>(std::min<std::uint64_t>(cap, out.bytes.size() * 2));
      out.bytes.reserve(grown);
      out.bytes.resize(grown);
    }
    const std::size_t room = std::min<std::size_t>(out.bytes.size() - produced, UINT_MAX);
    z.next_out = reinterpret_cast<Bytef*>(out.bytes.data() + produced);
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_NO_FLUSH);
    produced += room - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && in_at >= input.size()) return corrupt("unexpected end of file");
    if (rc != Z_OK && rc != Z_BUF_ERROR) return corrupt(z.msg != nullptr ? z.msg : "corrupt deflate stream");
  }
  inflateEnd(&z);
  if (produced > max_out) {
    out.status = GunzipStatus::TooLarge;
    out.bytes.clear();
    return out;
  }
  out.bytes.resize(produced);
  return out;
}

}  // namespace kelvo::game::asset_cache
