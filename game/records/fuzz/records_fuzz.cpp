// libFuzzer entry point over the record readers. Built with -DKELVO_FUZZ=ON;
// the test suite runs the same step in a bounded loop.

#include <cstddef>
#include <cstdint>

#include "fuzz_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvo::game::fuzz::fuzz_records(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#if defined(__GNUC__) && !defined(__clang__)
// g++ also traces floating-point comparisons, which clang's runtime does
// not take; they carry no coverage, so they are dropped here.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
#endif
