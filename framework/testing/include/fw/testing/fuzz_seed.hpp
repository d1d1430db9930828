#pragma once
// Built-in texts are compiled in rather than kept as files, so the seed
// script (scripts/fuzz-seeds.sh) asks a fuzzer for them: with
// KELVO_FUZZ_SEED_OUT set to a folder, the fuzzer's LLVMFuzzerInitialize
// writes the text there as "builtin" and the program exits.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fw::testing {

inline void write_seed_and_exit_if_asked(std::string_view text) {
  const char* dir = std::getenv("KELVO_FUZZ_SEED_OUT");
  if (dir == nullptr) return;
  const std::string path = std::string(dir) + "/builtin";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) std::exit(1);
  std::exit(0);
}

}  // namespace fw::testing
