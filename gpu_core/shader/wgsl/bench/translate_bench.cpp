// Translating the project's shader variants: parse + validate + SPIR-V, per
// module and per KiB of source. Reference in the same run: linking the same
// variants with the preprocessor (the step before), so the ratio says what
// translation adds on top of preprocessing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvo::gpu_core;

// Entry i of linked is the text produced from entry i of variants. The preprocessing benchmark
// runs over variants and the translation ones over linked, so both cover the same work. bytes is
// the total size of the linked texts, not of the module files.
struct Corpus {
  shader::ModuleSet set;
  std::vector<std::pair<std::string, shader::ShaderDefs>> variants;
  std::vector<std::string> linked;
  std::size_t bytes = 0;
};

// Binary mode keeps line endings as stored. A file that cannot be opened yields an empty string
// rather than an error.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Built once, on the first call, and shared by the benchmarks. Each of them calls it before its
// timing loop, so file reading and the first linking stay out of the measured time.
Corpus& corpus() {
  static Corpus c = [] {
    Corpus out;
    const fs::path root = fs::path(KELVO_SOURCE_DIR) / "gpu_core/shader/corpus";
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      // Modules are keyed by their path relative to the corpus root, with forward slashes on every
      // platform; the first word of a variant line must use the same form.
      if (e.path().extension() == ".wesl") out.set.add(fs::relative(e.path(), root).generic_string(), read(e.path()));
    }
    // Linking starts only after the walk above has added every module, so the directory order does
    // not matter.
    std::istringstream lines(read(root / "variants.txt"));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#' || line[0] == '!') continue;
      std::istringstream words(line);
      std::string module, w;
      words >> module;
      shader::ShaderDefs defs;
      while (words >> w) {
        // A word such as N=4u splits into N and 4u; the trailing u selects uint32, and stoul stops
        // at it and gives 4. N=4 becomes an int32 and N=true a boolean.
        const auto eq = w.find('=');
        const std::string name = w.substr(0, eq), v = w.substr(eq + 1);
        if (v == "true" || v == "false") defs.push_back({name, shader::ShaderDefValue::boolean(v == "true")});
        else if (v.back() == 'u') defs.push_back({name, shader::ShaderDefValue::uint32(static_cast<std::uint32_t>(std::stoul(v)))});
        else defs.push_back({name, shader::ShaderDefValue::int32(std::stoi(v))});
      }
      out.variants.emplace_back(module, defs);
      out.linked.push_back(*out.set.link(module, defs));
      out.bytes += out.linked.back().size();
    }
    return out;
  }();
  return c;
}

wgsl::DeviceCaps caps() {
  wgsl::DeviceCaps c;
  c.max_bind_groups = 8;
  return c;
}

void BM_TranslateCorpus(benchmark::State& state) {
  Corpus& c = corpus();
  for (auto _ : state) {
    for (const std::string& text : c.linked) {
      auto m = wgsl::translate(text, caps());
      auto words = wgsl::to_spirv(*m, {});
      benchmark::DoNotOptimize(words);
    }
  }
  state.counters["modules"] = static_cast<double>(c.linked.size());
  // Modules times iterations over elapsed time, then inverted, gives seconds per module: 50
  // modules in 1 ms per iteration come to 0.00002, or 20 microseconds.
  state.counters["us_per_module"] = benchmark::Counter(static_cast<double>(c.linked.size()),
                                                       benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_TranslateCorpus)->Unit(benchmark::kMicrosecond);

// Leaves out to_spirv, so the gap to BM_TranslateCorpus is the cost of writing SPIR-V.
void BM_ParseAndValidateOnly(benchmark::State& state) {
  Corpus& c = corpus();
  for (auto _ : state) {
    for (const std::string& text : c.linked) benchmark::DoNotOptimize(wgsl::translate(text, caps()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_ParseAndValidateOnly)->Unit(benchmark::kMicrosecond);

// Reference: the preprocessor linking the same variants.
void BM_ReferencePreprocessCorpus(benchmark::State& state) {
  Corpus& c = corpus();
  for (auto _ : state) {
    for (const auto& [module, defs] : c.variants) benchmark::DoNotOptimize(c.set.link(module, defs));
  }
  // Counts linked output, as the translation benchmarks do, so the throughputs compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_ReferencePreprocessCorpus)->Unit(benchmark::kMicrosecond);

// 2,557 lines of WGSL: the corpus variants, repeated until they add up to
// that many lines, each translated to SPIR-V.
void BM_Translate2557Lines(benchmark::State& state) {
  Corpus& c = corpus();
  // Points into the shared corpus, which stays unchanged after it is built, so repeats copy no
  // text.
  std::vector<const std::string*> set;
  std::size_t lines = 0;
  while (lines < 2557) {
    for (const std::string& t : c.linked) {
      set.push_back(&t);
      lines += static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')) + 1;
      // Leaves the inner loop mid-pass; the outer condition then fails too. Whole modules are
      // taken, so 2,500 lines plus an 80-line module stops at 2,580.
      if (lines >= 2557) break;
    }
  }
  for (auto _ : state) {
    for (const std::string* text : set) {
      auto m = wgsl::translate(*text, caps());
      benchmark::DoNotOptimize(wgsl::to_spirv(*m, {}));
    }
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_Translate2557Lines)->Unit(benchmark::kMillisecond);

}  // namespace
