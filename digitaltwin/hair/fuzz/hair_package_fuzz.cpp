// libFuzzer over the hair package reader: any bytes end in a package or an
// error with a position inside the text; a package that reads is then put
// through the consistency checks, which must not trip over odd values.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "../src/builtin_text.hpp"
#include "fw/testing/fuzz_seed.hpp"
#include "kelvo/digitaltwin/hair/hair_package.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fw::testing::write_seed_and_exit_if_asked(kelvo::digitaltwin::hair::builtin::hair_package_text());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvo::digitaltwin::hair;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto package = HairPackage::from_json(text);
  if (!package) {
    if (package.error().line < 1 || package.error().column < 1) {
      std::fprintf(stderr, "hair package error without a position\n");
      std::abort();
    }
    return 0;
  }
  (void)first_consistency_failure(*package);
  return 0;
}
