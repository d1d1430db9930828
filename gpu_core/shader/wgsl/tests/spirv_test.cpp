// SPIR-V output must pass spirv-val: every project shader variant, and the
// feature programs that reach the rest of the writer. Modules with entry
// points are checked for Vulkan 1.1; libraries (no entry point) in the
// universal SPIR-V 1.3 environment, where their exported functions link.

#include <gtest/gtest.h>

#include <filesystem>

#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "shader_sources.hpp"
#include "spirv_tools.hpp"

namespace kelvo::gpu_core::wgsl {
namespace {

namespace fs = std::filesystem;
using testing::spirv_val;

void expect_valid_spirv(const std::string& wgsl, const std::string& label) {
  SCOPED_TRACE(label);
  auto m = translate(wgsl, testing::full_caps());
  ASSERT_TRUE(m.has_value()) << m.error().line << ":" << m.error().column << ": " << m.error().message;
  auto words = to_spirv(*m, SpirvOptions{});
  ASSERT_TRUE(words.has_value()) << words.error().message;
  ASSERT_GE(words->size(), 5u);
  EXPECT_EQ((*words)[0], 0x07230203u);
  EXPECT_EQ((*words)[1], 0x00010300u);
  const bool entries = !reflect(*m).entry_points.empty();
  const std::string complaint = spirv_val(*words, entries);
  EXPECT_EQ(complaint, "") << wgsl;
}

TEST(Spirv, every_project_shader_variant_passes_spirv_val) {
  if (std::string(KELVO_SPIRV_VAL).empty()) GTEST_SKIP() << "spirv-val is not installed (spirv-tools)";
  for (const auto& v : testing::all_variants()) {
    ASSERT_FALSE(v.wgsl.empty()) << v.label;
    expect_valid_spirv(v.wgsl, v.label);
  }
}

// The feature programs (also the fuzzer's seeds) reach every part of the
// writer: control flow, stage I/O, every texture kind, atomics and
// workgroup memory, constants and pointers, the math built-ins.
TEST(Spirv, language_features_pass_spirv_val) {
  if (std::string(KELVO_SPIRV_VAL).empty()) GTEST_SKIP() << "spirv-val is not installed (spirv-tools)";
  const fs::path dir = fs::path(KELVO_SOURCE_DIR) / "gpu_core/shader/wgsl/fuzz/seeds";
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".wgsl") continue;
    expect_valid_spirv(testing::read_file(e.path()), e.path().filename().string());
    ++n;
  }
  EXPECT_GE(n, 6);
}

TEST(Spirv, unvalidated_modules_are_refused) {
  auto m = parse("fn f() {}");
  ASSERT_TRUE(m.has_value());
  auto words = to_spirv(*m, SpirvOptions{});
  ASSERT_FALSE(words.has_value());
  EXPECT_EQ(words.error().kind, DiagnosticKind::Generation);
}

}  // namespace
}  // namespace kelvo::gpu_core::wgsl
