// libFuzzer over the fetch layer's body decoding: gzip with an output cap.
// The first input byte picks the cap (0 to 255 KiB in 1 KiB steps, so the
// "exactly full" and "one byte more" edges are reachable); the rest is the
// body. A success never exceeds the cap, and a larger cap never turns a
// success into a failure.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "../src/gzip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvo::game::asset_cache;
  if (size == 0) return 0;
  const std::uint64_t cap = std::uint64_t{data[0]} * 1024;
  const std::span<const std::byte> body(reinterpret_cast<const std::byte*>(data + 1), size - 1);
  const GunzipResult r = gunzip_capped(body, cap);
  if (r.status == GunzipStatus::Ok && r.bytes.size() > cap) {
    std::fprintf(stderr, "gunzip returned %zu bytes over a cap of %llu\n", r.bytes.size(),
                 static_cast<unsigned long long>(cap));
    std::abort();
  }
  if (r.status == GunzipStatus::Corrupt && r.message.empty()) {
    std::fprintf(stderr, "corrupt body without a message\n");
    std::abort();
  }
  if (r.status == GunzipStatus::Ok) {
    const GunzipResult wider = gunzip_capped(body, cap + 4096);
    if (wider.status != GunzipStatus::Ok || wider.bytes != r.bytes) {
      std::fprintf(stderr, "a larger cap changed a successful decode\n");
      std::abort();
    }
  }
  return 0;
}
