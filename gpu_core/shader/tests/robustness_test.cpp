// Cut-off and garbled sources must end in an error with a location, never
// in a crash or a hang (ASan and UBSan watch these runs).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kelvo/gpu_core/shader/module_set.hpp"

namespace kelvo::gpu_core::shader {
namespace {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::string>> corpus() {
  std::vector<std::pair<std::string, std::string>> out;
  const fs::path root = "../corpus";  // tests run in the tests folder
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().extension() != ".wesl") continue;
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    out.emplace_back(fs::relative(e.path(), root).generic_string(), ss.str());
  }
  return out;
}

TEST(PreprocessRobustness, truncated_modules_fail_cleanly) {
  const auto modules = corpus();
  ASSERT_GE(modules.size(), 12u);
  const ShaderDefs defs{{"MAX_LIGHTS", ShaderDefValue::uint32(4)}, {"OPACITY", ShaderDefValue::int32(1)},
                        {"WORKGROUP", ShaderDefValue::uint32(64)}, {"SHADOWS", ShaderDefValue::boolean(true)}};
  int links = 0;
  for (const auto& [path, source] : modules) {
    for (std::size_t cut = 0; cut < source.size(); cut += 5) {
      ModuleSet set;
      for (const auto& [p, s] : modules) set.add(p, p == path ? s.substr(0, cut) : s);
      auto r = set.link(path, defs);
      if (!r) {
        EXPECT_GE(r.error().line, 1u);
        EXPECT_FALSE(r.error().message.empty());
      }
      ++links;
    }
  }
  EXPECT_GT(links, 1000);
}

TEST(PreprocessRobustness, stray_tokens_fail_cleanly) {
  const char* sources[] = {"@", "@if", "@if(", "fn", "fn f", "fn f(", "struct", "struct S", "import", "import package::",
                           "import package::{", "const", "var<", "@else", "}", ")", "fn f() { @if(A) }", "fn f() { @else {} }",
                           "struct S { @if(A) }", "alias", "import constants::;"};
  for (const char* s : sources) {
    SCOPED_TRACE(s);
    ModuleSet set;
    set.add("m.wesl", s);
    auto r = set.link("m.wesl", {});
    if (!r) {
      EXPECT_GE(r.error().line, 1u);
    }
  }
}

// A number as the very first byte of a module once read the byte before the
// source while looking for an exponent sign.
TEST(PreprocessRobustness, a_module_may_open_with_a_number) {
  const char* sources[] = {"3", "3struct S {}", "1e-5", "0x1p+3", "7u;", "1.5 + 2"};
  for (const char* s : sources) {
    SCOPED_TRACE(s);
    ModuleSet set;
    set.add("m.wesl", s);
    auto r = set.link("m.wesl", {});
    if (!r) {
      EXPECT_GE(r.error().line, 1u);
    }
    else EXPECT_NE(r->find(s), std::string::npos);
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::shader
