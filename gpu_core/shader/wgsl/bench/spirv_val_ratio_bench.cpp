// Translating the conformance suite and every project shader variant
// (parse, validate, SPIR-V) against what the SPIR-V validator of
// SPIRV-Tools needs to check the same modules, in the same run. The
// translator should cost well under the validation of its own output:
// its ratio here is the figure to hold.

#include <benchmark/benchmark.h>

#include <spirv-tools/libspirv.hpp>

#include "../tests/shader_sources.hpp"
#include "kelvo/gpu_core/wgsl/reflection.hpp"
#include "kelvo/gpu_core/wgsl/spirv.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvo::gpu_core;

struct Source {
  std::string text;
  wgsl::DeviceCaps caps;
  std::vector<std::uint32_t> words;  // its SPIR-V, for the validator
  bool entries = false;
};

// The conformance files that are expected to translate, with the device
// features their header names.
void add_conformance(std::vector<Source>& out) {
  const fs::path dir = fs::path(KELVO_SOURCE_DIR) / "gpu_core/shader/wgsl/tests/conformance";
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".wgsl") continue;
    Source s{wgsl::testing::read_file(e.path()), {}, {}, false};
    if (s.text.find("// expect: ok") == std::string::npos) continue;
    const auto at = s.text.find("// features:");
    if (at != std::string::npos) {
      std::istringstream list(s.text.substr(at + 12, s.text.find('\n', at) - at - 12));
      for (std::string name; std::getline(list, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (!name.empty()) (void)wgsl::apply_feature(s.caps, name);
      }
    }
    out.push_back(std::move(s));
  }
}

std::vector<Source>& sources() {
  static std::vector<Source> all = [] {
    std::vector<Source> out;
    add_conformance(out);
    for (const auto& v : wgsl::testing::all_variants()) out.push_back(Source{v.wgsl, wgsl::testing::full_caps(), {}, false});
    std::vector<Source> kept;
    for (Source& s : out) {
      auto m = wgsl::translate(s.text, s.caps);
      if (!m) continue;
      auto w = wgsl::to_spirv(*m, {});
      if (!w) continue;
      s.entries = !wgsl::reflect(*m).entry_points.empty();
      s.words = std::move(*w);
      kept.push_back(std::move(s));
    }
    return kept;
  }();
  return all;
}

void BM_TranslateSuiteAndProjectShaders(benchmark::State& state) {
  const std::vector<Source>& all = sources();
  for (auto _ : state) {
    for (const Source& s : all) {
      auto m = wgsl::translate(s.text, s.caps);
      benchmark::DoNotOptimize(wgsl::to_spirv(*m, {}));
    }
  }
  state.counters["modules"] = static_cast<double>(all.size());
}
BENCHMARK(BM_TranslateSuiteAndProjectShaders)->Unit(benchmark::kMillisecond);

// Reference: SPIRV-Tools validating the same modules, in the environment
// and with the layout switch the suite's own spirv-val runs use.
void BM_ReferenceSpirvValidate(benchmark::State& state) {
  const std::vector<Source>& all = sources();
  spvtools::SpirvTools vulkan(SPV_ENV_VULKAN_1_1);
  spvtools::SpirvTools universal(SPV_ENV_UNIVERSAL_1_3);
  spvtools::ValidatorOptions plain;
  spvtools::ValidatorOptions standard;
  standard.SetUniformBufferStandardLayout(true);
  std::size_t refused = 0;
  for (auto _ : state) {
    refused = 0;
    for (const Source& s : all) {
      spvtools::SpirvTools& tools = s.entries ? vulkan : universal;
      const bool ok = tools.Validate(s.words.data(), s.words.size(),
                                     s.caps.uniform_buffer_standard_layout ? standard : plain);
      refused += ok ? 0 : 1;
    }
  }
  state.counters["modules"] = static_cast<double>(all.size());
  state.counters["refused"] = static_cast<double>(refused);  // 0: the tests hold every one valid
}
BENCHMARK(BM_ReferenceSpirvValidate)->Unit(benchmark::kMillisecond);

}  // namespace
