// libFuzzer entry point over the image decoders. Built with -DKELVO_FUZZ=ON;
// the tests run truncation and bit-flip sweeps of the same decoders. The
// first byte picks the decoder, the rest is the file.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fw/image_io/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fw::ImageLoaderSettings settings;
  settings.max_decoded_bytes = 64u << 20;  // 64 MiB: the fuzzer's own memory limit stays the judge of leaks
  const auto format = static_cast<fw::ImageFormat>(data[0] % 3);
  (void)fw::decode_image(std::span(data + 1, size - 1), format, settings);
  return 0;
}

#if defined(__GNUC__) && !defined(__clang__)
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
#endif
