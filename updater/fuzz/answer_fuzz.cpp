// libFuzzer over the release API's answer: the decoder takes any bytes up to
// the answer size limit (longer bodies are refused before decoding). A
// decoded answer must decode the same way again, and the release checks
// offer only what the answer carries.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kelvo/updater/answer_decoder.hpp"
#include "kelvo/updater/release_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvo::updater;
  if (size > ANSWER_SIZE_LIMIT) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<ServiceAnswer> a = decode_answer(body);
  const std::optional<ServiceAnswer> b = decode_answer(body);
  if (a.has_value() != b.has_value() ||
      (a && (a->slug != b->slug || a->latest != b->latest))) {
    std::fprintf(stderr, "the same answer decoded two ways\n");
    std::abort();
  }
  // The checks on top: an offered release passed every rule it is held to.
  for (const std::string_view key : {"windows", "macos", "linux"}) {
    const std::optional<Release> offered = check_answer(body, key, "dl.kelvo.test");
    if (offered && (!a || !a->latest || offered->code < RELEASE_THRESHOLD || !is_plain_version(offered->version))) {
      std::fprintf(stderr, "a release was offered that the answer does not carry or that breaks a rule\n");
      std::abort();
    }
  }
  return 0;
}
