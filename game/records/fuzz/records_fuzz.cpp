// libFuzzer entry point over the record readers (built with KELVO_FUZZ);
// the test suite runs the same step in a bounded loop.

#include <cstddef>
#include <cstdint>

#include "fuzz_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvo::game::fuzz::fuzz_records(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
