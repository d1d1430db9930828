/*
 * Exercises linking as a whole: imports, conditions, definitions, renaming, error positions and
 * module lookup. The tests fill a ModuleSet with short sources and mostly go through link_ok() or
 * link_error(), which check the outcome and return the text to compare. Where the complete output
 * is compared, declaration order and blank lines are part of the expectation, so a change in
 * traversal order or spacing shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "kelvo/gpu_core/shader/module_set.hpp"

namespace kelvo::gpu_core::shader {
namespace {

// A failed link is recorded with its error text and yields an empty string, so the calling test
// continues and its own comparisons report too.
std::string link_ok(const ModuleSet& set, std::string_view root, const ShaderDefs& defs = {}) {
  auto r = set.link(root, defs);
  EXPECT_TRUE(r.has_value()) << (r.has_value() ? "" : r.error().text());
  return r.has_value() ? *r : std::string();
}

// If the link unexpectedly succeeds, the result is empty and cannot match an expected message.
std::string link_error(const ModuleSet& set, std::string_view root, const ShaderDefs& defs = {}) {
  auto r = set.link(root, defs);
  EXPECT_FALSE(r.has_value());
  return r.has_value() ? std::string() : r.error().text();
}

TEST(Preprocess, imports_across_three_modules_pull_in_only_what_is_used) {
  ModuleSet set;
  set.add("main.wesl", "import package::mid::shade;\n\nfn main() -> f32 {\n  return shade(1.0);\n}\n");
  set.add("mid.wesl", "import package::base::scale;\n\nfn shade(x: f32) -> f32 {\n  return scale(x);\n}\n\nfn unused() {}\n");
  // The leading "./" is dropped on registration, so this file still answers to package::base.
  set.add("./base.wesl", "const K: f32 = 2.0;\n\nfn scale(x: f32) -> f32 {\n  return x * K;\n}\n");
  // The root comes first, then declarations in the order in which references reach them: main uses
  // shade, shade uses scale, scale uses K. `unused` is never referenced and is left out.
  EXPECT_EQ(link_ok(set, "main.wesl"),
            "fn main() -> f32 {\n  return shade(1.0);\n}\n\n"
            "fn shade(x: f32) -> f32 {\n  return scale(x);\n}\n\n"
            "fn scale(x: f32) -> f32 {\n  return x * K;\n}\n\n"
            "const K: f32 = 2.0;\n");
}

TEST(Preprocess, nested_conditions_and_else_chains) {
  ModuleSet set;
  set.add("m.wesl",
          "struct S {\n  a: f32,\n  @if(B) b: f32,\n}\n"
          "@if(A && !B) fn pick() -> i32 { return 1; }\n"
          "@elif(B) fn pick() -> i32 { return 2; }\n"
          "@else fn pick() -> i32 { return 3; }\n"
          "fn body() {\n  @if(A) {\n    @if(B) { let both = 1; }\n    @else { let only_a = 1; }\n  }\n}\n");
  struct Case {
    ShaderDefs defs;
    std::vector<std::string> present, absent;
  };
  const auto t = ShaderDefValue::boolean(true);
  // The definitions select one branch of the chain. With A and B both set, `A && !B` is false and
  // the @elif wins, giving 2; with neither set, the @else gives 3. A name that is not defined
  // counts as false in a condition.
  const Case cases[] = {
      {{}, {"return 3;"}, {"b: f32", "return 1;", "only_a", "both"}},
      {{{"A", t}}, {"return 1;", "only_a"}, {"b: f32", "both", "return 3;"}},
      {{{"A", t}, {"B", t}}, {"return 2;", "b: f32", "both"}, {"only_a", "return 1;"}},
      {{{"B", ShaderDefValue::uint32(0)}}, {"return 3;"}, {"b: f32"}},  // zero is false
  };
  for (const auto& c : cases) {
    const std::string out = link_ok(set, "m.wesl", c.defs);
    for (const auto& p : c.present) EXPECT_NE(out.find(p), std::string::npos) << p << " missing in\n" << out;
    for (const auto& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << a << " present in\n" << out;
  }
}

// The same set is linked twice with different definitions, so conditions have to be evaluated per
// link and not when a module is added.
TEST(Preprocess, conditional_directives_are_kept_without_their_condition) {
  ModuleSet set;
  set.add("m.wesl", "@if(WIDE) enable f16;\n@if(!WIDE) enable subgroups;\nfn f() {}\n");
  EXPECT_EQ(link_ok(set, "m.wesl", {{"WIDE", ShaderDefValue::boolean(true)}}), "enable f16;\n\nfn f() {}\n");
  EXPECT_EQ(link_ok(set, "m.wesl"), "enable subgroups;\n\nfn f() {}\n");
}

TEST(Preprocess, definitions_become_typed_constants) {
  ModuleSet set;
  set.add("m.wesl",
          "import constants::COUNT;\n"
          "fn f() -> u32 { let on = constants::ENABLED; let off = constants::OFFSET; return COUNT; }\n");
  const ShaderDefs defs{{"COUNT", ShaderDefValue::uint32(4)}, {"ENABLED", ShaderDefValue::boolean(true)},
                        {"OFFSET", ShaderDefValue::int32(-3)}};
  // The constants follow the order of use in the body, not the order of imports, which is why
  // COUNT comes last. Booleans carry no suffix, while signed and unsigned values get `i` and `u`.
  EXPECT_EQ(link_ok(set, "m.wesl", defs),
            "fn f() -> u32 { let on = ENABLED; let off = OFFSET; return COUNT; }\n\n"
            "const ENABLED = true;\n\nconst OFFSET = -3i;\n\nconst COUNT = 4u;\n");
  // Unlike in a condition, using an unset definition as a value is an error. ENABLED is reported
  // because it is the first one met in the body, at column 26 where `constants::` starts.
  EXPECT_EQ(link_error(set, "m.wesl", {}), "m.wesl:2:26: error: definition 'ENABLED' is not set");
}

// The root declares `helper` itself, so the first imported one already collides and becomes
// helper0, and the next becomes helper1. Calls inside fa and fb have to be rewritten along with
// the declarations.
TEST(Preprocess, colliding_imported_names_get_numbered) {
  ModuleSet set;
  set.add("main.wesl", "import package::a::fa;\nimport package::b::fb;\nfn helper() {}\nfn main() { fa(); fb(); }\n");
  set.add("a.wesl", "fn helper() {}\nfn fa() { helper(); }\n");
  set.add("b.wesl", "fn helper() {}\nfn fb() { helper(); }\n");
  const std::string out = link_ok(set, "main.wesl");
  EXPECT_NE(out.find("fn fa() { helper0(); }"), std::string::npos) << out;
  EXPECT_NE(out.find("fn fb() { helper1(); }"), std::string::npos) << out;
  EXPECT_NE(out.find("fn helper0() {}"), std::string::npos) << out;
  EXPECT_NE(out.find("fn helper1() {}"), std::string::npos) << out;
}

TEST(Preprocess, output_is_stable) {
  ModuleSet set;
  set.add("main.wesl", "import package::a::{x, y};\nfn main() { x(); y(); }\n");
  set.add("a.wesl", "fn y() {}\nfn x() { y(); }\n");
  const std::string first = link_ok(set, "main.wesl");
  ModuleSet again;
  again.add("a.wesl", "fn y() {}\nfn x() { y(); }\n");
  again.add("main.wesl", "import package::a::{x, y};\nfn main() { x(); y(); }\n");
  // The modules were registered in the opposite order here, so the output must not depend on
  // insertion order.
  EXPECT_EQ(link_ok(again, "main.wesl"), first);
  // Linking the first set once more shows that a link leaves nothing behind that changes the next
  // one.
  EXPECT_EQ(link_ok(set, "main.wesl"), first);
}

// One failing link: the modules as pairs of path and source, the root to link, and the complete
// expected message. `name` only labels a failure.
struct ErrorCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> modules;
  const char* root;
  const char* message;
};

TEST(Preprocess, errors_name_file_line_and_column) {
  // Each position marks the token at fault. A cycle is reported at the import that closes it, here
  // in b.wesl, even though fb never uses fa. An unclosed brace is reported at the opening '{' in
  // column 8, and the unfinished condition at the ')' in column 9.
  const ErrorCase cases[] = {
      {"cyclic import",
       {{"a.wesl", "import package::b::fb;\nfn fa() { fb(); }\n"}, {"b.wesl", "\nimport package::a::fa;\nfn fb() {}\n"}},
       "a.wesl",
       "b.wesl:2:8: error: cyclic import: package::a -> package::b -> package::a"},
      {"missing module",
       {{"a.wesl", "fn f() {}\n  import package::lighting::pbr;\n"}},
       "a.wesl",
       "a.wesl:2:10: error: module 'package::lighting' not found (imported as package::lighting::pbr)"},
      {"missing item",
       {{"a.wesl", "import package::b::nope;\n"}, {"b.wesl", "fn yes() {}\n"}},
       "a.wesl",
       "a.wesl:1:8: error: 'nope' is not declared in module 'package::b'"},
      {"missing module in a qualified reference",
       {{"a.wesl", "fn f() {\n  package::gone::g();\n}\n"}},
       "a.wesl",
       "a.wesl:2:3: error: module 'package::gone' not found (referenced as package::gone::g)"},
      {"unclosed brace", {{"a.wesl", "fn f() {\n  let x = 1;\n"}}, "a.wesl", "a.wesl:1:8: error: '{' is never closed"},
      {"unterminated comment", {{"a.wesl", "fn f() {}\n/* never\n ends"}}, "a.wesl", "a.wesl:2:1: error: unterminated block comment"},
      {"bad condition", {{"a.wesl", "@if(A &&) fn f() {}\n"}}, "a.wesl", "a.wesl:1:9: error: condition ends too early"},
      {"else without if", {{"a.wesl", "fn g() {}\n@else fn f() {}\n"}}, "a.wesl", "a.wesl:2:1: error: @else without a preceding @if"},
      {"not a declaration", {{"a.wesl", "fn g() {}\nlet x = 1;\n"}}, "a.wesl", "a.wesl:2:1: error: expected a declaration, found 'let'"},
      {"unregistered root", {}, "nowhere.wesl", "nowhere.wesl:1:1: error: module 'package::nowhere' is not registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases register a.wesl with different text, so each one gets a fresh set.
    ModuleSet set;
    for (const auto& [path, src] : c.modules) set.add(path, src);
    EXPECT_EQ(link_error(set, c.root), c.message);
  }
}

TEST(Preprocess, module_paths_follow_file_paths) {
  // The extension is dropped, whether .wesl or .wgsl, and each '/' becomes `::` below the
  // `package` prefix.
  EXPECT_EQ(ModuleSet::module_path_of("lighting/shadows.wesl"), "package::lighting::shadows");
  EXPECT_EQ(ModuleSet::module_path_of("./globals.wgsl"), "package::globals");
  ModuleSet set;
  set.add("./x/y.wgsl", "fn f() {}\n");
  EXPECT_TRUE(set.contains("x/y.wgsl"));
}

}  // namespace
}  // namespace kelvo::gpu_core::shader

namespace kelvo::gpu_core::shader {
namespace {

// A const_assert declares no name, so nothing can refer to it and pull it in; the references it
// makes in the root must be followed all the same.
TEST(Preprocess, root_const_assert_and_attribute_references_are_bound) {
  ModuleSet set;
  set.add("main.wesl",
          "import package::sizes::{GROUP, LIMIT};\nconst_assert GROUP <= LIMIT;\n"
          "@compute @workgroup_size(GROUP)\nfn main() {}\n");
  set.add("sizes.wesl", "const GROUP: u32 = 64u;\nconst LIMIT: u32 = 256u;\n");
  const std::string out = link_ok(set, "main.wesl");
  EXPECT_NE(out.find("const GROUP: u32 = 64u;"), std::string::npos) << out;
  // LIMIT is used only by the const_assert, so its presence shows that the assertion's references
  // were collected.
  EXPECT_NE(out.find("const LIMIT: u32 = 256u;"), std::string::npos) << out;
}

TEST(Preprocess, locals_shadow_module_names_and_imports_may_be_conditional) {
  ModuleSet set;
  set.add("main.wesl",
          "@if(USE_B) import package::b::value;\n@else import package::a::value;\n"
          "fn main() -> f32 {\n  let scale = 2.0;\n  return value() * scale;\n}\n");
  set.add("a.wesl", "const scale: f32 = 9.0;\nfn value() -> f32 { return 1.0; }\n");
  set.add("b.wesl", "fn value() -> f32 { return 2.0; }\n");
  // USE_B is unset, so the @else import applies. The returned number tells which module supplied
  // `value`: 1.0 for a, 2.0 for b.
  const std::string with_a = link_ok(set, "main.wesl");
  EXPECT_NE(with_a.find("return 1.0;"), std::string::npos) << with_a;
  EXPECT_EQ(with_a.find("const scale"), std::string::npos) << with_a;  // the local wins
  const std::string with_b = link_ok(set, "main.wesl", {{"USE_B", ShaderDefValue::boolean(true)}});
  EXPECT_NE(with_b.find("return 2.0;"), std::string::npos) << with_b;
}

}  // namespace
}  // namespace kelvo::gpu_core::shader

namespace kelvo::gpu_core::shader {
namespace {

// A module that is not registered yet is told apart from a broken one, and a
// link lists every module it looked up, so a caller can wait for the missing
// one and know what to link again when any of them changes.
TEST(Preprocess, missing_modules_are_named_and_lookups_are_listed) {
  ModuleSet set;
  set.add("root.wesl", "import package::mid::f;\nfn main() { f(); }\n");
  set.add("mid.wesl", "import package::leaf::g;\nfn f() { g(); }\n");
  std::vector<std::string> looked_up;
  auto missing = set.link("root.wesl", {}, looked_up);
  ASSERT_FALSE(missing.has_value());
  // The missing module is given as a module path, not as a file name, and it is the one that mid
  // imports, not the root's direct import.
  EXPECT_EQ(missing.error().missing_module, "package::leaf");
  EXPECT_NE(std::find(looked_up.begin(), looked_up.end(), "package::leaf"), looked_up.end());
  EXPECT_NE(std::find(looked_up.begin(), looked_up.end(), "package::mid"), looked_up.end());

  // This source is registered but does not parse. missing_module must stay empty, or a caller
  // would wait for a module that is already there.
  set.add("leaf.wesl", "fn g( {}\n");
  auto broken = set.link("root.wesl", {});
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().missing_module.empty()) << "a broken module is not a missing one";

  set.add("leaf.wesl", "fn g() {}\n");
  // Cleared so that front() is the first lookup of this link, which is the root module itself.
  looked_up.clear();
  ASSERT_TRUE(set.link("root.wesl", {}, looked_up).has_value());
  EXPECT_EQ(looked_up.front(), "package::root");
  // After removal the earlier successful link must not hide the gap: leaf is reported as missing
  // again.
  set.remove("leaf.wesl");
  EXPECT_EQ(set.link("root.wesl", {}).error().missing_module, "package::leaf");
}

}  // namespace
}  // namespace kelvo::gpu_core::shader
