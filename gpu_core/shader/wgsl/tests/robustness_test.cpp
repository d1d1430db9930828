// A deterministic fuzz loop: mutated project shaders (cut, bytes flipped,
// tokens dropped or repeated, lines swapped) must end in a module or a
// diagnostic with a position, and accepted ones in SPIR-V or a generation
// diagnostic, never in a crash (ASan and UBSan watch).

#include <gtest/gtest.h>

#include <random>

#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "shader_sources.hpp"
#include "spirv_tools.hpp"

namespace kelvo::gpu_core::wgsl {
namespace {

namespace fs = std::filesystem;

std::string mutate(const std::string& src, std::mt19937& rng) {
  std::string s = src;
  if (s.empty()) return s;
  auto at = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  static constexpr std::string_view PIECES[] = {"{", "}", "(", ")", "<", ">", ";", ",", "vec4f", "array<", "@group(9)",
                                                "fn", "let", "var", "1e40", "0x", "2147483648i", "&", "*", "_", "::",
                                                "loop {", "workgroupBarrier();", "return", ".xyzw", "[", "]", "/*"};
  switch (at(6)) {
    case 0: s.resize(at(s.size())); break;
    case 1: s[at(s.size())] = static_cast<char>(at(128)); break;
    case 2: s.insert(at(s.size()), PIECES[at(std::size(PIECES))]); break;
    case 3: {
      const std::size_t a = at(s.size());
      s.erase(a, at(16) + 1);
      break;
    }
    case 4: {
      const std::size_t a = at(s.size());
      s.insert(a, s.substr(at(s.size()), at(64)));
      break;
    }
    default: {
      const std::size_t a = at(s.size()), b = at(s.size());
      std::swap(s[a], s[b]);
      break;
    }
  }
  return s;
}

TEST(Robustness, mutated_project_shaders_never_crash_the_translator) {
  const auto variants = testing::all_variants();
  ASSERT_FALSE(variants.empty());
  std::mt19937 rng(20261218);
  int refused = 0, accepted = 0;
  for (int round = 0; round < 40; ++round) {
    for (const auto& v : variants) {
      std::string text = v.wgsl;
      for (int step = 0; step < 1 + round % 6; ++step) text = mutate(text, rng);
      for (const DeviceCaps& caps : {testing::full_caps(), DeviceCaps{}}) {
        auto m = translate(text, caps);
        if (m) {
          ++accepted;
          (void)reflect(*m);
          auto words = to_spirv(*m, SpirvOptions{});
          if (!words) {
            EXPECT_EQ(words.error().kind, DiagnosticKind::Generation);
          }
          continue;
        }
        ++refused;
        if (m.error().has_span) {
          EXPECT_GE(m.error().line, 1u);
          EXPECT_LE(m.error().span.offset, text.size());
        }
      }
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
}

// The conformance programs reach the newer parts of the translator (every
// extension on): mutated, they too end in a module or a diagnostic.
TEST(Robustness, mutated_conformance_programs_never_crash_the_translator) {
  std::vector<std::string> programs;
  for (const auto& e : fs::directory_iterator(fs::path(KELVO_SOURCE_DIR) / "gpu_core/shader/wgsl/tests/conformance")) {
    if (e.path().extension() == ".wgsl") programs.push_back(testing::read_file(e.path()));
  }
  ASSERT_FALSE(programs.empty());
  DeviceCaps everything = testing::full_caps();
  ASSERT_FALSE(apply_feature(everything, "all").has_value());
  std::mt19937 rng(20261227);
  for (int round = 0; round < 30; ++round) {
    for (const std::string& p : programs) {
      std::string text = p;
      for (int step = 0; step < 1 + round % 5; ++step) text = mutate(text, rng);
      auto m = translate(text, everything);
      if (!m) {
        if (m.error().has_span) {
          EXPECT_LE(m.error().span.offset, text.size());
        }
        continue;
      }
      (void)reflect(*m);
      auto words = to_spirv(*m, SpirvOptions{});
      if (!words) {
        EXPECT_EQ(words.error().kind, DiagnosticKind::Generation) << words.error().message;
      }
    }
  }
}

TEST(Robustness, deep_nesting_is_refused_not_overflowed) {
  std::string deep = "fn f() -> i32 { return " + std::string(5000, '(') + "1" + std::string(5000, ')') + "; }";
  auto m = translate(deep, DeviceCaps{});
  ASSERT_FALSE(m.has_value());
  EXPECT_NE(m.error().message.find("nesting too deep"), std::string::npos);
  std::string blocks = "fn f() " + std::string(3000, '{') + std::string(3000, '}');
  EXPECT_FALSE(translate(blocks, DeviceCaps{}).has_value());
}

// The limits WGSL promises every program may reach, each at its minimum:
// they translate and the SPIR-V validates; one past the parameter limit is
// refused with the count.
TEST(Robustness, programs_at_the_wgsl_minimum_limits_translate) {
  auto repeat = [](int n, const auto& piece) {
    std::string out;
    for (int k = 0; k < n; ++k) out += piece(k);
    return out;
  };
  auto list = [&](int n, const auto& piece) {
    std::string out = repeat(n, [&](int k) { return (k ? ", " : "") + piece(k); });
    return out;
  };
  const std::string out = "@group(0) @binding(0) var<storage, read_write> out: array<f32>;\n";
  const std::string entry = "@compute @workgroup_size(1)\nfn main(@builtin(local_invocation_index) i: u32) {\n";
  struct Case {
    const char* what;
    std::string source;
  };
  const Case cases[] = {
      {"255 parameters",
       "fn f(" + list(255, [](int k) { return "p" + std::to_string(k) + ": f32"; }) + ") -> f32 { return p0 + p254; }\n" + out + entry +
           "  out[0] = f(" + list(255, [](int) { return std::string("1.0"); }) + ");\n}\n"},
      {"127 nested statements holding a deep expression",
       out + entry + repeat(127, [](int) { return std::string("if (out[0] > 0.0) { "); }) + "out[0] = " +
           std::string(100, '(') + "1.0" + std::string(100, ')') + ";" + std::string(127, '}') + "\n}\n"},
      {"1023 case selectors",
       out + entry + "  switch i {\n" + repeat(1023, [](int k) { return "    case " + std::to_string(k) + "u: { out[0] = 1.0; }\n"; }) +
           "    default: {}\n  }\n}\n"},
      {"1023 structure members",
       "struct Big { " + list(1023, [](int k) { return "m" + std::to_string(k) + ": f32"; }) + " }\n" +
           "var<private> big: Big;\n" + out + entry + "  out[0] = big.m1022;\n}\n"},
      {"composite types nested 15 deep",
       "var<private> deep: " + repeat(14, [](int) { return std::string("array<"); }) + "vec2f" +
           repeat(14, [](int) { return std::string(", 2>"); }) + ";\n" + out + entry + "  out[0] = deep" +
           repeat(14, [](int) { return std::string("[1]"); }) + ".y;\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = translate(c.source, DeviceCaps{});
    ASSERT_TRUE(m.has_value()) << m.error().line << ":" << m.error().column << ": " << m.error().message;
    auto words = to_spirv(*m, SpirvOptions{});
    ASSERT_TRUE(words.has_value()) << words.error().message;
    EXPECT_EQ(testing::spirv_val(*words, true), "");
  }
  const std::string too_many = "fn f(" + list(256, [](int k) { return "p" + std::to_string(k) + ": f32"; }) + ") {}";
  auto refused = translate(too_many, DeviceCaps{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("256 parameters; at most 255"), std::string::npos) << refused.error().message;
}

// Each level of a deep loop nest resets a variable that the level inside it
// makes non-uniform, so every loop has to go round twice before it settles;
// and the outermost variable gets the innermost value only once every level
// around it has gone round again. Either must be settled level by level, not
// by repeating every inner level for every outer round (2^40 rounds).
TEST(Robustness, a_deep_loop_nest_settles_level_by_level) {
  constexpr int DEPTH = 40;
  std::string body;
  for (int k = 0; k <= DEPTH; ++k) body += "  var a" + std::to_string(k) + " = 0u;\n  var w" + std::to_string(k) + " = 0u;\n";
  for (int k = 1; k <= DEPTH; ++k) {
    const std::string up = std::to_string(k - 1), here = std::to_string(k);
    body += "  w" + up + " = 0u;\n  loop {\n    a" + up + " = a" + here + ";\n    w" + up + " = i;\n";
  }
  body += "    a" + std::to_string(DEPTH) + " = i;\n";
  for (int k = 1; k <= DEPTH; ++k) body += "    if (g.x == 0u) { break; }\n  }\n";
  const std::string source = "@compute @workgroup_size(8)\n"
                             "fn main(@builtin(local_invocation_index) i: u32, @builtin(workgroup_id) g: vec3u) {\n" +
                             body + "  if (a0 == 0u) { workgroupBarrier(); }\n}\n";
  auto m = translate(source, DeviceCaps{});
  ASSERT_FALSE(m.has_value());
  EXPECT_NE(m.error().message.find("uniform control flow"), std::string::npos) << m.error().message;
}

}  // namespace
}  // namespace kelvo::gpu_core::wgsl
