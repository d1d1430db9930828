// The conformance suite: one small program per language feature in
// conformance/, each saying what the translator must do with it in its
// leading comments:
//
//   // expect: ok                      translates, writes SPIR-V that spirv-val accepts (Vulkan 1.1)
//   // expect: error validation        refused with this kind (parse, validation, missing_features,
//                                      bind_group_limit, limit_exceeded, generation)
//   // at: 4:18                        the refusal's line and column
//   // message: skips the declaration  a part of the refusal's message
//   // features: f16,subgroups         what the device offers (apply_feature names); none by default
//   // spirv: OpCapability Geometry    a line part the disassembly must hold (repeatable)
//   // spirv-not: VariablePointers     a part it must not hold (repeatable)
//   // warning: 7:12: warning: 'f' m   a part of one finding the accepted module
//                                      reports, as "line:col: severity: message"
//                                      (repeatable; without any, it must report none)
//
// Each file is its own test, named after the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "shader_sources.hpp"
#include "spirv_tools.hpp"

namespace kelvo::gpu_core::wgsl {
namespace {

namespace fs = std::filesystem;

fs::path suite_dir() { return fs::path(KELVO_SOURCE_DIR) / "gpu_core/shader/wgsl/tests/conformance"; }

std::vector<std::string> suite_files() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(suite_dir(), ec)) {
    if (e.path().extension() == ".wgsl") out.push_back(e.path().stem().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Expectation {
  bool found = false;
  bool ok = true;
  std::string kind;
  std::string at;
  std::string message;
  std::string features;
  std::vector<std::string> spirv;
  std::vector<std::string> spirv_not;
  std::vector<std::string> warnings;
};

Expectation read_expectation(const std::string& text) {
  Expectation x;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("//", 0) != 0) continue;
    auto field = [&](const char* name, std::string& out) {
      const std::string key = std::string("// ") + name + ":";
      if (line.rfind(key, 0) != 0) return false;
      out = line.substr(key.size());
      out.erase(0, out.find_first_not_of(' '));
      while (!out.empty() && (out.back() == ' ' || out.back() == '\r')) out.pop_back();
      return true;
    };
    std::string v;
    if (field("expect", v)) {
      x.found = true;
      x.ok = v == "ok";
      if (!x.ok && v.rfind("error ", 0) == 0) x.kind = v.substr(6);
    } else if (field("at", v)) {
      x.at = v;
    } else if (field("message", v)) {
      x.message = v;
    } else if (field("features", v)) {
      x.features = v;
    } else if (field("spirv", v)) {
      x.spirv.push_back(v);
    } else if (field("spirv-not", v)) {
      x.spirv_not.push_back(v);
    } else if (field("warning", v)) {
      x.warnings.push_back(v);
    }
  }
  return x;
}

class Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Conformance, holds_its_expectation) {
  const fs::path file = suite_dir() / (GetParam() + ".wgsl");
  const std::string text = testing::read_file(file);
  const Expectation x = read_expectation(text);
  ASSERT_TRUE(x.found) << file << " has no '// expect:' line";
  DeviceCaps caps;
  std::istringstream list(x.features);
  for (std::string name; std::getline(list, name, ',');) {
    name.erase(0, name.find_first_not_of(' '));
    if (name.empty()) continue;
    auto problem = apply_feature(caps, name);
    ASSERT_FALSE(problem.has_value()) << *problem;
  }
  std::optional<Diagnostic> refusal;
  std::vector<std::uint32_t> words;
  bool entries = false;
  std::vector<std::string> findings;
  auto m = translate(text, caps);
  if (!m) {
    refusal = m.error();
  } else {
    for (const Warning& w : m->warnings) {
      const char* level = w.severity == Severity::Info ? "info" : w.severity == Severity::Warning ? "warning" : "error";
      findings.push_back(std::to_string(w.line) + ":" + std::to_string(w.column) + ": " + level + ": " + w.message);
    }
    entries = !reflect(*m).entry_points.empty();
    auto w = to_spirv(*m, SpirvOptions{});
    if (!w) refusal = w.error();
    else words = std::move(*w);
  }
  if (!x.ok) {
    ASSERT_TRUE(refusal.has_value()) << "accepted, but expected an error of kind " << x.kind;
    EXPECT_EQ(diagnostic_kind_name(refusal->kind), x.kind) << refusal->message;
    if (!x.at.empty()) {
      EXPECT_EQ(std::to_string(refusal->line) + ":" + std::to_string(refusal->column), x.at) << refusal->message;
    }
    if (!x.message.empty()) {
      EXPECT_NE(refusal->message.find(x.message), std::string::npos) << refusal->message;
    }
    return;
  }
  ASSERT_FALSE(refusal.has_value()) << refusal->line << ":" << refusal->column << ": " << refusal->message << " ["
                                    << diagnostic_kind_name(refusal->kind) << "]";
  std::string all;
  for (const std::string& f : findings) all += f + "\n";
  if (x.warnings.empty()) {
    EXPECT_TRUE(findings.empty()) << all;
  }
  for (const std::string& part : x.warnings) {
    EXPECT_TRUE(std::any_of(findings.begin(), findings.end(), [&](const std::string& f) { return f.find(part) != std::string::npos; }))
        << "no finding '" << part << "' among\n" << all;
  }
  EXPECT_EQ(findings.size(), x.warnings.size()) << all;
  if (!testing::have_spirv_tools()) GTEST_SKIP() << "spirv-val and spirv-dis are not installed (spirv-tools)";
  EXPECT_EQ(testing::spirv_val(words, entries, caps.uniform_buffer_standard_layout ? "--uniform-buffer-standard-layout" : ""), "");
  if (x.spirv.empty() && x.spirv_not.empty()) return;
  const std::string dis = testing::spirv_dis(words);
  for (const std::string& part : x.spirv) EXPECT_NE(dis.find(part), std::string::npos) << "no '" << part << "' in\n" << dis;
  for (const std::string& part : x.spirv_not) EXPECT_EQ(dis.find(part), std::string::npos) << "'" << part << "' in\n" << dis;
}

INSTANTIATE_TEST_SUITE_P(Files, Conformance, ::testing::ValuesIn(suite_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The folder is found and holds the suite (an empty list would pass vacuously).
TEST(ConformanceSuite, holds_a_file_per_feature) { EXPECT_GE(suite_files().size(), 10u); }

}  // namespace
}  // namespace kelvo::gpu_core::wgsl
