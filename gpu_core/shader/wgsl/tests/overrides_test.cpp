// Override values per pipeline: constants by @id or name, initialisers
// computed from other overrides, override-sized workgroup arrays and
// workgroup sizes, and the refusals of constants that do not fit.

#include <gtest/gtest.h>

#include "kelvo/gpu_core/wgsl/overrides.hpp"
#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "shader_sources.hpp"

namespace kelvo::gpu_core::wgsl {
namespace {

// Pipeline constants are resolved here against overrides declared in WGSL, and the results are
// followed into workgroup sizes, array lengths and SPIR-V. A source is translated once into a
// Module, which stays unchanged while resolve_overrides produces a separate set of values for each
// set of constants. workgroup_size and require_entry_overrides then read the module together with
// those values, while to_spirv takes the constants through its options. This shared shader chains
// its overrides, block into doubled into quarter, with scale also feeding quarter, so one constant
// can change several values. Its no_default has no initialiser, so it stays empty unless given.
constexpr const char* BLOCKS_WGSL = R"(
override block: u32 = 4u;
@id(7) override scale: f32 = 1.5;
override doubled = block * 2u;
override quarter = doubled / 4u + select(0u, 1u, scale > 2.0);
override enabled: bool = true;
override no_default: i32;
var<workgroup> tile: array<u32, doubled>;
var<workgroup> pair: array<f32, block>;
var<private> start: u32 = quarter + 1u;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(doubled, 1, 1) fn main(@builtin(local_invocation_index) i: u32) {
  tile[i] = i * start;
  pair[i % block] = f32(i) * scale;
  workgroupBarrier();
  if (enabled) { out[i] = tile[(i + 1u) % doubled] + u32(pair[0]); }
}
)";

// For sources that are expected to translate. ASSERT macros can't be used in a function that
// returns a value, so a failure is recorded with EXPECT, with its position in the message.
Module translated(const char* wgsl) {
  auto m = translate(wgsl, testing::full_caps());
  EXPECT_TRUE(m.has_value()) << m.error().line << ":" << m.error().column << ": " << m.error().message;
  return std::move(*m);
}

// OverrideValues runs parallel to m.globals, so the index of the named global also selects its
// value. An override without a value gives nullopt, and so does a name that matches no global. It
// reads the integer member of the scalar, so it isn't meant for a float such as scale.
std::optional<std::int64_t> int_of(const Module& m, const OverrideValues& v, const std::string& name) {
  for (std::size_t i = 0; i < m.globals.size(); ++i) {
    if (m.globals[i].name == name && v[i]) return v[i]->parts[0].i;
  }
  return std::nullopt;
}

TEST(Overrides, values_follow_constants_and_initialisers_in_terms_of_other_overrides) {
  const Module m = translated(BLOCKS_WGSL);
  struct Row {
    const char* what;
    PipelineConstants constants;
    // Kept as the results after resolving, so a row shows how far one constant travels.
    std::int64_t block, doubled, quarter;
    std::array<std::uint32_t, 3> workgroup;
  };
  // quarter is doubled / 4 in integer division, plus 1 if scale is above 2.0. The defaults give 8
  // / 4 + 0 = 2, and scale 2.5 makes that 3. Giving doubled as 5 replaces its initialiser: block
  // stays 4, quarter becomes 5 / 4 = 1, and the workgroup size follows doubled. With 6.9 the u32
  // block becomes 6, so doubled is 12.
  const std::vector<Row> rows{
      {"defaults", {}, 4, 8, 2, {8, 1, 1}},
      {"block by name", {{"block", 16}}, 16, 32, 8, {32, 1, 1}},
      {"fraction dropped", {{"block", 6.9}}, 6, 12, 3, {12, 1, 1}},
      {"scale by @id feeds quarter", {{"7", 2.5}}, 4, 8, 3, {8, 1, 1}},
      {"doubled given directly", {{"doubled", 5}}, 4, 5, 1, {5, 1, 1}},
      {"later pair wins", {{"block", 2}, {"block", 3}}, 3, 6, 1, {6, 1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The false leaves an override without a value empty instead of refusing it, which the
    // no_default check below relies on.
    auto v = resolve_overrides(m, row.constants, false);
    ASSERT_TRUE(v.has_value()) << v.error().message;
    EXPECT_EQ(int_of(m, *v, "block"), row.block);
    EXPECT_EQ(int_of(m, *v, "doubled"), row.doubled);
    EXPECT_EQ(int_of(m, *v, "quarter"), row.quarter);
    EXPECT_EQ(int_of(m, *v, "no_default"), std::nullopt);
    const Function* main = nullptr;
    for (const Function& f : m.functions) {
      if (f.name == "main") main = &f;
    }
    ASSERT_NE(main, nullptr);
    auto size = workgroup_size(m, *main, *v);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, row.workgroup);
  }
  // The validated defaults are what reflection reports.
  EXPECT_EQ(reflect(m).entry_points[0].workgroup_size, (std::array<std::uint32_t, 3>{8, 1, 1}));
  // The size alone, 8 by 1 by 1, can't show that a pipeline may still change it; this flag does.
  EXPECT_TRUE(reflect(m).entry_points[0].workgroup_size_from_override);
}

TEST(Overrides, constants_that_name_nothing_or_do_not_fit_are_refused) {
  const Module m = translated(BLOCKS_WGSL);
  struct Row {
    const char* what;
    PipelineConstants constants;
    bool require_all;
    const char* error;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // An override with an @id answers to that number alone, so "scale" is unknown while "7" works.
  // Block may be 4294967295, the largest u32, but doubled then computes 8589934590 and fails in
  // its initialiser, not at the constant. The last row is the one that passes require_all, with
  // no_default left out.
  const std::vector<Row> rows{
      {"unknown name", {{"blocks", 1}}, false, "'blocks' names no override"},
      {"name of an override with an @id", {{"scale", 1}}, false, "'scale' names no override"},
      {"negative u32", {{"block", -1}}, false, "does not fit in u32"},
      {"u32 too large", {{"block", 4294967296.0}}, false, "does not fit in u32"},
      {"i32 too small", {{"no_default", -2147483649.0}}, false, "does not fit in i32"},
      {"f32 too large", {{"7", 1e39}}, false, "does not fit in f32"},
      {"not finite", {{"7", inf}}, false, "not a finite number"},
      {"overflow in an initialiser", {{"block", 4294967295.0}}, false, "8589934590 does not fit in u32"},
      {"missing value", {}, true, "override 'no_default' has no value"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto v = resolve_overrides(m, row.constants, row.require_all);
    ASSERT_FALSE(v.has_value());
    EXPECT_NE(v.error().message.find(row.error), std::string::npos) << v.error().message;
  }
  // no_default is the one override without an initialiser, so giving it is enough to satisfy
  // require_all. The row also covers a negative i32 and a bool given as the number 0.
  EXPECT_TRUE(resolve_overrides(m, {{"no_default", -3}, {"enabled", 0}}, true).has_value());
  // The module is valid by itself, since d defaults to 1 and q is 8. The division by zero appears
  // only once a pipeline sets d to 0, so resolving has to evaluate initialisers again and report
  // what goes wrong.
  const Module divides = translated("override d: u32 = 1u; override q = 8u / d; @compute @workgroup_size(q) fn main() {}");
  auto zero = resolve_overrides(divides, {{"d", 0}}, false);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind, DiagnosticKind::Validation);
}

TEST(Overrides, an_entry_point_needs_values_only_for_the_overrides_it_reads) {
  // The needs here are indirect: by_size reads b, whose initialiser reads a, and by_array reads n
  // through the length of w. No entry point reads unused, so its lack of a value must not matter.
  const Module m = translated(R"(
override a: u32;
override b = a + 1u;
override n: u32;
override unused: f32;
var<workgroup> w: array<u32, n>;
@compute @workgroup_size(b) fn by_size() {}
@compute @workgroup_size(1) fn by_array() { w[0] = 1u; }
@compute @workgroup_size(1) fn by_nothing() {}
)");
  struct Row {
    const char* entry;
    PipelineConstants constants;
    const char* missing;  // null: complete
  };
  // Giving b directly is enough for by_size, because the initialiser that reads a is then not
  // needed. Giving a does nothing for by_array, which still lacks n.
  const std::vector<Row> rows{
      {"by_size", {}, "'a'"},          {"by_size", {{"a", 2}}, nullptr}, {"by_size", {{"b", 2}}, nullptr},
      {"by_array", {}, "'n'"},         {"by_array", {{"a", 2}}, "'n'"},  {"by_array", {{"n", 4}}, nullptr},
      {"by_nothing", {}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    // Resolving must succeed even with values missing, so that the check for a particular entry
    // point is what reports them.
    auto values = resolve_overrides(m, row.constants, false);
    ASSERT_TRUE(values.has_value()) << values.error().message;
    const Function* entry = nullptr;
    for (const Function& f : m.functions) {
      if (f.name == row.entry) entry = &f;
    }
    ASSERT_NE(entry, nullptr);
    auto complete = require_entry_overrides(m, *entry, *values);
    if (row.missing == nullptr) {
      EXPECT_TRUE(complete.has_value()) << complete.error().message;
      continue;
    }
    ASSERT_FALSE(complete.has_value());
    EXPECT_EQ(complete.error().kind, DiagnosticKind::Validation);
    EXPECT_NE(complete.error().message.find("override " + std::string(row.missing) + " has no value"), std::string::npos)
        << complete.error().message;
    EXPECT_GT(complete.error().line, 0u);  // points at the override's declaration
  }
}

TEST(Overrides, override_sized_arrays_belong_to_workgroup_variables_only) {
  struct Row {
    const char* wgsl;
    const char* error;  // null: valid
  };
  // An override without a default is accepted as an array length, since a pipeline can still
  // supply it. The refused rows put the sized array in a private or function variable, in a
  // struct, or inside another array; the others give a length that is not an integer or not
  // positive, or form a cycle between b and c.
  const std::vector<Row> rows{
      {"override n: u32 = 4u; var<workgroup> a: array<f32, n>; @compute @workgroup_size(1) fn main() { a[0] = 1.0; }", nullptr},
      {"override n = 4; var<workgroup> a: array<f32, n * 2>; @compute @workgroup_size(1) fn main() { a[0] = 1.0; }", nullptr},
      {"override n: u32; var<workgroup> a: array<f32, n>; @compute @workgroup_size(1) fn main() { a[0] = 1.0; }", nullptr},
      {"override n: u32 = 4u; var<private> a: array<f32, n>; @compute @workgroup_size(1) fn main() { a[0] = 1.0; }",
       "only a workgroup variable's array may be sized by an override"},
      {"override n: u32 = 4u; @compute @workgroup_size(1) fn main() { var a: array<f32, n>; a[0] = 1.0; }",
       "only a workgroup variable's array may be sized by an override"},
      {"override n: u32 = 4u; struct S { a: array<f32, n> } var<workgroup> s: S; @compute @workgroup_size(1) fn main() { s.a[0] = 1.0; }",
       "only a workgroup variable's array may be sized by an override"},
      {"override n: u32 = 4u; var<workgroup> a: array<array<f32, n>, 2>; @compute @workgroup_size(1) fn main() { a[0][0] = 1.0; }",
       "only a workgroup variable's array may be sized by an override"},
      {"override n: f32 = 4.0; var<workgroup> a: array<f32, n>; @compute @workgroup_size(1) fn main() { a[0] = 1.0; }",
       "must be an integer"},
      {"override n: i32 = -2; var<workgroup> a: array<f32, n>; @compute @workgroup_size(1) fn main() { a[0] = 1.0; }",
       "must be a positive integer"},
      {"override a: u32 = 2u; override b = a + c; override c = b; @compute @workgroup_size(1) fn main() {}", "in terms of itself"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wgsl);
    auto m = translate(row.wgsl, testing::full_caps());
    if (row.error == nullptr) {
      EXPECT_TRUE(m.has_value()) << m.error().message;
      continue;
    }
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind, DiagnosticKind::Validation);
    EXPECT_NE(m.error().message.find(row.error), std::string::npos) << m.error().message;
  }
}

TEST(Overrides, spirv_bakes_each_pipelines_values) {
  const Module m = translated(BLOCKS_WGSL);
  // The override without a default holds zero when no pipeline gives it;
  // the arrays take their lengths from the values.
  auto defaults = to_spirv(m, SpirvOptions{});
  ASSERT_TRUE(defaults.has_value()) << defaults.error().message;
  SpirvOptions bigger;
  // block 32 makes doubled 64, so the workgroup size and both workgroup array lengths change, and
  // the generated words must differ from the defaults.
  bigger.constants = {{"block", 32}};
  auto with_constants = to_spirv(m, bigger);
  ASSERT_TRUE(with_constants.has_value()) << with_constants.error().message;
  EXPECT_NE(*defaults, *with_constants);
  SpirvOptions unknown;
  unknown.constants = {{"nope", 1}};
  EXPECT_FALSE(to_spirv(m, unknown).has_value());
  // An array sized by an override without a value cannot be written.
  const Module open = translated("override n: u32; var<workgroup> a: array<f32, n>; @compute @workgroup_size(1) fn main() { a[0] = 1.0; }");
  auto none = to_spirv(open, SpirvOptions{});
  ASSERT_FALSE(none.has_value());
  // The kind is Generation, not Validation, because translate accepted this module; the length is
  // missing only when SPIR-V has to be written.
  EXPECT_EQ(none.error().kind, DiagnosticKind::Generation);
  SpirvOptions given;
  given.constants = {{"n", 3}};
  EXPECT_TRUE(to_spirv(open, given).has_value());
}

}  // namespace
}  // namespace kelvo::gpu_core::wgsl
