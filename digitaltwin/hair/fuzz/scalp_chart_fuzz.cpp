// libFuzzer over the scalp chart reader: any bytes end in the two charts or
// an error with a position inside the text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "../src/builtin_text.hpp"
#include "fw/testing/fuzz_seed.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fw::testing::write_seed_and_exit_if_asked(kelvo::digitaltwin::hair::builtin::scalp_chart_text());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvo::digitaltwin::hair;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto fits = read_scalp_charts(text);
  if (!fits && (fits.error().line < 1 || fits.error().column < 1)) {
    std::fprintf(stderr, "scalp chart error without a position\n");
    std::abort();
  }
  return 0;
}
