/*
 * Checks record descriptions against two references: the WGSL translator's layout of the same
 * struct, and offsets worked out by hand. The remaining tests pin the exact wording of errors, the
 * uniform buffer rules, path lookup and the JSON text. Types come from a `LayoutSet` local to each
 * test, and inner records are described before the records that use them.
 */
#include "kelvo/gpu_core/layout/layout_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"

namespace kelvo::gpu_core::layout {
namespace {

// The struct `name` of a WGSL text, as the translator lays it out.
const Type* shader_struct(const wgsl::Module& m, const std::string& name) {
  // Null when no struct has that name, which callers can assert on before they use the type.
  for (const auto& s : m.structs) {
    if (s.name == name) return s.type;
  }
  return nullptr;
}

wgsl::Module translated(const std::string& source) {
  auto m = wgsl::translate(source, wgsl::DeviceCaps{});
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message);
  return std::move(*m);
}

struct Offsets {
  std::uint32_t size;
  std::uint32_t align;
  std::vector<std::uint32_t> offsets;
};

Offsets offsets_of(const Type* t) {
  Offsets o{size_of(t), align_of(t), {}};
  for (const auto& m : t->structure->members) o.offsets.push_back(m.offset);
  return o;
}

// Each host description beside the same struct in WGSL: the translator and
// the host must agree, and both must give the hand-computed offsets.
TEST(LayoutSet, host_records_match_the_translator_and_the_rules) {
  LayoutSet set;
  const Type* f = set.f32();
  const Type* u = set.u32();
  struct Case {
    std::string wgsl;
    const Type* host;
    // Size, alignment, then one offset per member in order.
    Offsets expected;
  };
  // Described ahead of the table because E takes the pointer. It fills 16 bytes: the vec3 up to
  // 12, then the scalar.
  const Type* inner = set.record("Inner", {{"a", set.vec(3, f)}, {"b", f}});
  // Two traces. In D, three vec3 elements at stride 16 take 48 bytes, five floats take 20 more, so
  // c lands at 68, ends at 72 and the size rounds to 80. In F, b starts at 4 and its @size of 20
  // pushes c to 24, which ends at 28 and rounds to 32.
  const std::vector<Case> cases = {
      // vec3 then a scalar packs into the vec3's fourth lane.
      {"struct A { a: vec3<f32>, b: f32, c: vec2<f32>, d: u32 }",
       set.record("A", {{"a", set.vec(3, f)}, {"b", f}, {"c", set.vec(2, f)}, {"d", u}}), {32, 16, {0, 12, 16, 24}}},
      // mat3x3 columns pad to 16; a trailing scalar rounds the size up to 16.
      {"struct B { m: mat3x3<f32>, s: f32 }", set.record("B", {{"m", set.mat(3, 3, f)}, {"s", f}}), {64, 16, {0, 48}}},
      // mat2x2 is 8-aligned; a vec3 after a u32 jumps to 16.
      {"struct C { m: mat2x2<f32>, k: u32, v: vec3<f32> }",
       set.record("C", {{"m", set.mat(2, 2, f)}, {"k", u}, {"v", set.vec(3, f)}}), {48, 16, {0, 16, 32}}},
      // arrays: vec3 elements stride 16, scalars stride 4.
      {"struct D { a: array<vec3<f32>, 3>, b: array<f32, 5>, c: u32 }",
       set.record("D", {{"a", set.array(set.vec(3, f), 3)}, {"b", set.array(f, 5)}, {"c", u}}), {80, 16, {0, 48, 68}}},
      // nested struct: aligned to its alignment, occupies its rounded size.
      {"struct Inner { a: vec3<f32>, b: f32 } struct E { x: f32, i: Inner, y: f32 }",
       set.record("E", {{"x", f}, {"i", inner}, {"y", f}}), {48, 16, {0, 16, 32}}},
      // @align and @size.
      {"struct F { @align(16) a: f32, @size(20) b: u32, c: f32 }",
       set.record("F", {{"a", f, 16}, {"b", u, 0, 20}, {"c", f}}), {32, 16, {0, 4, 24}}},
      // vec2<f32> aligned to 8, vec4<u32> to 16.
      {"struct G { a: u32, b: vec2<f32>, c: vec4<u32> }",
       set.record("G", {{"a", u}, {"b", set.vec(2, f)}, {"c", set.vec(4, u)}}), {32, 16, {0, 8, 16}}},
  };
  for (const Case& c : cases) {
    const wgsl::Module m = translated(c.wgsl);
    // The lookup goes by the host's name because the source for E declares two structs.
    const std::string name = c.host->structure->name;
    const Type* shader = shader_struct(m, name);
    // Asserted, not expected: the next call reads through the pointer.
    ASSERT_NE(shader, nullptr) << name;
    // Agreement alone would also hold if both sides made the same mistake, so the fixed numbers
    // below are compared as well.
    EXPECT_TRUE(same_layout(c.host, shader).has_value()) << name;
    const Offsets got = offsets_of(c.host);
    EXPECT_EQ(got.size, c.expected.size) << name;
    EXPECT_EQ(got.align, c.expected.align) << name;
    EXPECT_EQ(got.offsets, c.expected.offsets) << name;
  }
}

TEST(LayoutSet, same_layout_names_the_first_difference) {
  LayoutSet set;
  // a takes 0 to 16, b sits at 16, c at 20; the end at 24 rounds to 32.
  const Type* host = set.record("R", {{"a", set.vec(4, set.f32())}, {"b", set.u32()}, {"c", set.f32()}});
  // Swapping two 4-byte members keeps size 32 and alignment 16, so the comparison gets past the
  // size check and stops at the first name that differs.
  const wgsl::Module swapped = translated("struct R { a: vec4<f32>, c: f32, b: u32 }");
  auto r = same_layout(host, shader_struct(swapped, "R"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "R: member 1 is 'b' on the host, 'c' in the shader");
  // u32 and i32 have equal size and alignment, so the difference shows up in the recursion into b,
  // and the prefix "R.b" comes from the outer call.
  const wgsl::Module retyped = translated("struct R { a: vec4<f32>, b: i32, c: f32 }");
  r = same_layout(host, shader_struct(retyped, "R"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "R.b: 'u32' on the host, 'i32' in the shader");
  // The extra vec4 goes to offset 32 and the size becomes 48. The size check runs before the
  // member count, hence this message and not one about three and four members.
  const wgsl::Module longer = translated("struct R { a: vec4<f32>, b: u32, c: f32, d: vec4<f32> }");
  r = same_layout(host, shader_struct(longer, "R"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "R: size 32 align 16 on the host, size 48 align 16 in the shader");
}

// The uniform rules refuse what storage accepts, with the translator's own words.
TEST(LayoutSet, uniform_rules_refuse_what_storage_takes) {
  LayoutSet set;
  const Type* f = set.f32();
  struct Case {
    const Type* type;
    bool uniform_ok;
    std::string problem;
  };
  // 4 bytes with alignment 4, so without an @align it may land on offsets that uniform buffers
  // refuse.
  const Type* small = set.record("Small", {{"a", f}});
  // In Nested, s follows a 4-byte member and lands at 4, not a multiple of 16. In After, @align
  // puts s at a multiple of 16, but b follows at 4, inside the 16 bytes that a struct member has
  // to itself. The vec4 array in Fine has stride 16 and passes.
  const std::vector<Case> cases = {
      {set.record("Fine", {{"a", set.vec(4, f)}, {"b", set.array(set.vec(4, f), 2)}}), true, ""},
      {set.record("Scalars", {{"a", set.vec(4, f)}, {"b", set.array(f, 4)}}), false,
       "uniform storage requires that array elements are aligned to 16 bytes, but array element of type 'f32' in "
       "'Scalars' has a stride of 4 bytes"},
      {set.record("Nested", {{"a", f}, {"s", small}}), false,
       "the offset of member 's' of 'Nested' is 4, but uniform storage requires a multiple of 16"},
      {set.record("After", {{"s", small, 16}, {"b", f}}), false,
       "uniform storage requires 16 bytes between the start of member 's' and member 'b' of 'After'"},
      {set.record("Runtime", {{"a", set.vec(4, f)}, {"b", set.array(set.vec(4, f), 0)}}), false,
       "uniform buffers cannot hold runtime-sized arrays"},
  };
  for (const Case& c : cases) {
    const auto uniform = LayoutSet::check(c.type, AddressSpace::Uniform);
    EXPECT_EQ(uniform.has_value(), c.uniform_ok) << wgsl::type_name(c.type);
    // The error exists just on failure, and an unexpected outcome has already been recorded above.
    if (!uniform) {
      EXPECT_EQ(uniform.error(), c.problem);
    }
    // The same type has to pass for storage, which shows that the refusal comes from the uniform
    // rules and not from the description.
    EXPECT_TRUE(LayoutSet::check(c.type, AddressSpace::Storage).has_value()) << wgsl::type_name(c.type);
  }
  // The translator refuses the same struct in a uniform buffer with the same words.
  auto m = wgsl::translate("struct Scalars { a: vec4<f32>, b: array<f32, 4> }\n"
                           "@group(0) @binding(0) var<uniform> u: Scalars;\n"
                           "@fragment fn main() -> @location(0) vec4<f32> { return u.a; }",
                           wgsl::DeviceCaps{});
  ASSERT_FALSE(m.has_value());
  // Part of the sentence is enough here; the full text is compared in the cases above.
  EXPECT_NE(m.error().message.find("has a stride of 4 bytes"), std::string::npos) << m.error().message;
}

TEST(LayoutSet, field_paths_reach_nested_members) {
  LayoutSet set;
  const Type* f = set.f32();
  // The matrix takes 64 bytes and texel sits at 64; the end at 68 rounds to 80, the stride of the
  // array below.
  const Type* cascade = set.record("Cascade", {{"m", set.mat(4, 4, f)}, {"texel", f}});
  const Type* light = set.record("Light", {{"cascades", set.array(cascade, 4)}, {"color", set.vec(4, f)}});
  // Four cascades of 80 bytes put color at 320.
  EXPECT_EQ(offset_of(light, "color"), 320u);
  // No index is written for the array, so the result is the slot in its first element: 0 + 64.
  const FieldSlot texel = field(light, "cascades.texel");
  EXPECT_EQ(texel.offset, 64u);
  // Pointer equality: the path leads to the very type object the record was described with.
  EXPECT_EQ(texel.type, f);
  EXPECT_EQ(set.find("Cascade"), cascade);
  EXPECT_EQ(set.find("cascade"), nullptr);
  EXPECT_FATAL(field(light, "colour"), "GPU layout: 'Light' has no member 'colour'");
  // A vector has no members to descend into, so the remaining 'x' is reported.
  EXPECT_FATAL(field(light, "color.x"), "GPU layout: 'x' is not a member");
}

TEST(LayoutSet, bad_descriptions_stop) {
  LayoutSet set;
  const Type* f = set.f32();
  // The first description must succeed for the repeat to be a duplicate.
  set.record("Once", {{"a", f}});
  EXPECT_FATAL(set.record("Once", {{"a", f}}), "GPU layout: record 'Once' is described twice");
  EXPECT_FATAL(set.record("Empty", {}), "GPU layout: record 'Empty' has no members");
  EXPECT_FATAL(set.record("Dup", {{"a", f}, {"a", f}}), "GPU layout: member 'a' of 'Dup' twice");
  EXPECT_FATAL(set.record("Align", {{"a", f, 12}}), "GPU layout: @align must be a power of two");
  // The 0 leaves @align unset, so the 8 is read as @size, below the 16 bytes of a vec4<f32>.
  EXPECT_FATAL(set.record("Size", {{"a", set.vec(4, f), 0, 8}}), "GPU layout: @size smaller than the member 'a'");
  // The runtime-sized array is valid by itself; b after it is what makes the record fail.
  EXPECT_FATAL(set.record("Mid", {{"a", set.array(f, 0)}, {"b", f}}),
               "GPU layout: a runtime-sized array must be the last member of 'Mid'");
  // 0x10000000 elements of 16 bytes make 2^32 bytes, one more than a 32-bit size can hold.
  EXPECT_FATAL(set.record("Huge", {{"a", set.array(set.vec(4, f), 0x10000000u)}}),
               "GPU layout: record 'Huge' is too large");
  EXPECT_FATAL(set.vec(5, f), "GPU layout: vectors have 2 to 4 numeric components");
  // The dimensions are in range, so the u32 element alone causes the refusal.
  EXPECT_FATAL(set.mat(3, 3, set.u32()), "GPU layout: matrices are 2 to 4 columns and rows of f32 or f16");
}

TEST(LayoutSet, json_lists_records_in_description_order) {
  LayoutSet set;
  // B goes in before A, so a listing sorted by name would fail. Its vec3 reports size 12, not 16,
  // and k uses the lane left over at 12.
  set.record("B", {{"v", set.vec(3, set.f32())}, {"k", set.u32()}});
  // Three columns at stride 16 give 48 bytes.
  set.record("A", {{"m", set.mat(3, 3, set.f32())}});
  EXPECT_EQ(set.to_json(),
            "{\"records\":["
            "{\"name\":\"B\",\"size\":16,\"align\":16,\"members\":["
            "{\"name\":\"v\",\"type\":\"vec3<f32>\",\"offset\":0,\"size\":12,\"align\":16},"
            "{\"name\":\"k\",\"type\":\"u32\",\"offset\":12,\"size\":4,\"align\":4}]},"
            "{\"name\":\"A\",\"size\":48,\"align\":16,\"members\":["
            "{\"name\":\"m\",\"type\":\"mat3x3<f32>\",\"offset\":0,\"size\":48,\"align\":16}]}]}");
}

}  // namespace
}  // namespace kelvo::gpu_core::layout
