// libFuzzer entry point over the scan-geometry decoder. Built with
// -DKELVO_FUZZ=ON; the tests run a bounded mutation loop of the same decoder.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kelvo/digitaltwin/scan_character/scan_geometry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kelvo::digitaltwin::scan_character::decode_scan_geometry(
      std::as_bytes(std::span(data, size)));
  return 0;
}

#if defined(__GNUC__) && !defined(__clang__)
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
#endif
