// Preprocessing a generated module set of about 2000 lines: 20 modules that
// import their neighbours, with conditional declarations and statements.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "kelvo/gpu_core/shader/module_set.hpp"

namespace kelvo::gpu_core::shader {
namespace {

// The modules form a chain from m0 to m19, and the last one imports nothing.
constexpr int MODULES = 20;
constexpr int FUNCTIONS_PER_MODULE = 12;

// Module m declares FUNCTIONS_PER_MODULE functions of about 8 lines each; each
// calls one function of module m + 1.
std::string module_source(int m) {
  std::string s;
  // For m = 0 this gives "import package::lib::m1::f1_0;".
  if (m + 1 < MODULES) s += "import package::lib::m" + std::to_string(m + 1) + "::f" + std::to_string(m + 1) + "_0;\n\n";
  s += "struct Data" + std::to_string(m) + " {\n  a: f32,\n  @if(WIDE) b: vec4f,\n  c: u32,\n}\n\n";
  for (int f = 0; f < FUNCTIONS_PER_MODULE; ++f) {
    const std::string name = fmt::format("f{}_{}", m, f);  // not "f" + ...: a false -Wrestrict in GCC 12
    s += "fn " + name + "(x: f32) -> f32 {\n";
    s += "  var d: Data" + std::to_string(m) + ";\n";
    s += "  d.a = x * 2.0;\n";
    s += "  @if(FAST) {\n    d.a = d.a + 1.0;\n  }\n";
    // Function 0 leads to the next module, and every other one calls its predecessor. From main
    // the calls run f0_11 down to f0_0, then f1_0, f2_0 and on to f19_0, so beyond m0 only
    // function 0 of each module is reached.
    if (f == 0 && m + 1 < MODULES) s += "  d.a = d.a + f" + std::to_string(m + 1) + "_0(x);\n";
    if (f > 0) s += "  d.a = d.a + f" + std::to_string(m) + "_" + std::to_string(f - 1) + "(x);\n";
    s += "  return d.a * f32(constants::SCALE);\n}\n\n";
  }
  return s;
}

ModuleSet make_set(int& lines) {
  ModuleSet set;
  // Reset here, so repeated calls report the size of one set and not a sum.
  lines = 0;
  std::string root = "import package::lib::m0::f0_" + std::to_string(FUNCTIONS_PER_MODULE - 1) +
                     ";\n\n@compute @workgroup_size(64)\nfn main() {\n  _ = f0_" + std::to_string(FUNCTIONS_PER_MODULE - 1) +
                     "(1.0);\n}\n";
  for (int m = 0; m < MODULES; ++m) {
    std::string src = module_source(m);
    // Adds 1 for each newline. This must come before src is moved into the set; main.wesl is not
    // counted.
    for (char c : src) lines += c == '\n';
    set.add("lib/m" + std::to_string(m) + ".wesl", std::move(src));
  }
  set.add("main.wesl", root);
  return set;
}

// WIDE, which guards a struct field in each module, is not defined here.
const ShaderDefs DEFS{{"FAST", ShaderDefValue::boolean(true)}, {"SCALE", ShaderDefValue::uint32(3)}};

void BM_PreprocessModuleSetFromSource(benchmark::State& state) {
  int lines = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A set keeps its parsed modules after a link, so every iteration needs a new one; building it
    // is kept out of the measured time.
    state.PauseTiming();
    ModuleSet set = make_set(lines);
    state.ResumeTiming();
    auto out = set.link("main.wesl", DEFS);
    // A failed link shows up as 0 output bytes in the report.
    bytes = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["source_lines"] = lines;
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PreprocessModuleSetFromSource)->Unit(benchmark::kMicrosecond);

// Measures linking alone. The one set is shared by all iterations, and the first link happens
// before the timed loop.
void BM_PreprocessModuleSetParsed(benchmark::State& state) {
  int lines = 0;
  ModuleSet set = make_set(lines);
  (void)set.link("main.wesl", DEFS);  // parse once; later links reuse it
  for (auto _ : state) {
    auto out = set.link("main.wesl", DEFS);
    benchmark::DoNotOptimize(out);
  }
  state.counters["source_lines"] = lines;
}
BENCHMARK(BM_PreprocessModuleSetParsed)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::gpu_core::shader
