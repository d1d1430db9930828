// Cost of decoding and checking an answer: a typical one, and one at the size
// limit made mostly of keys the reader skips.

#include <string>

#include <benchmark/benchmark.h>

#include "kelvo/updater/release_checks.hpp"

namespace {

const std::string ANSWER =
    R"({"data":{"service":{"slug":"kelvo-game-linux","last_version":{"version_code":208,)"
    R"("version_name":"1.4.2","download_url":"https://dl.kelvo.test/kelvo-releases/linux/1.4.2/Kelvo.AppImage"}}}})";

void BM_check_typical_answer(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelvo::updater::check_answer(ANSWER, "linux", "dl.kelvo.test"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ANSWER.size()));
}
BENCHMARK(BM_check_typical_answer);

void BM_check_answer_at_size_limit(benchmark::State& state) {
  std::string body = R"({"notes":[)";
  while (body.size() < 65536 - ANSWER.size() - 16) body += R"({"n":12345,"t":"abcdefgh"},)";
  body += R"(0],"x":)" + ANSWER + "}";
  body.resize(65536, ' ');  // whitespace after the value is allowed
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelvo::updater::check_answer(body, "linux", "dl.kelvo.test"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_check_answer_at_size_limit);

}  // namespace
