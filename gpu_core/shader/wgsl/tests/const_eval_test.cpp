// Constant evaluation of WGSL's `const` built-ins against values worked out
// independently (by hand, or from Python's math and struct rounding to f32
// and f16), with the edges: signed zeros, subnormals, ties of f16 rounding,
// the most negative i32, and the located errors WGSL asks for when a result
// is out of range or an argument out of a function's domain.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "shader_sources.hpp"

namespace kelvo::gpu_core::wgsl {
namespace {

// Two tables of WGSL constant expressions drive these tests, one with the values they must give
// and one with the errors they must raise. Each expression passes through constant(), which wraps
// it in a two-line module and translates it. Accepted ones are then compared by type, by number of
// components and component by component, as doubles. Refused ones are compared by diagnostic kind,
// position and part of the message, and those positions depend on the exact text constant() puts
// before the expression. The last test calls translate directly, to place built-ins where WGSL
// demands a constant and to check which operands of && and || are evaluated.
struct Evaluated {
  const char* expr;
  const char* type;  // of the constant, as type_name spells it
  // Components are flattened in order, matrices column by column: the transposed mat2x3f is a
  // mat3x2 listed as 1, 4, 2, 5, 3, 6, so its column [2] is 3, 6. Integers and bools are written
  // as doubles too, which hold every 32-bit value exactly; true is 1.0 and false is 0.0.
  std::vector<double> parts;
};

// `const c = <expr>;` after `enable f16;`.
fw::Expected<Module, Diagnostic> constant(const std::string& expr) {
  return translate("enable f16;\nconst c = " + expr + ";\n", testing::full_caps());
}

// As a double this is an ordinary normal number, so the f32 result can be compared with it
// exactly.
constexpr double MIN_F32_SUBNORMAL = 1.401298464324817e-45;  // 2^-149
// It compares equal to 0.0, so a table entry using it is told apart from plain zero only by the
// signbit check in the loop.
constexpr double NEG_ZERO = -0.0;

TEST(ConstEval, every_const_builtin_gives_the_independently_computed_value) {
  // Expected f32 and f16 values are the rounded results written out as doubles, so sqrt(2.0f) is
  // 1.4142135381698608 and not 1.41421356237. Some rows sit on an edge: 1.00048828125 is 1 +
  // 2^-11, halfway between two f16 values, and goes to the even one, 1.0; 65519 lies just under
  // the midpoint 65520 and so still rounds down to 65504. In firstLeadingBit(-5i) the bits end in
  // 11111011, and the highest bit that differs from the sign is bit 2. For smoothstep(0, 2, 0.5),
  // t is 0.25 and t * t * (3 - 2t) gives 0.15625.
  const Evaluated cases[] = {
      // Float functions in abstract-float (double), f32 and f16, rounded once.
      {"sin(0.5)", "abstract-float", {0.479425538604203}},
      {"sin(0.5f)", "f32", {0.4794255495071411}},
      {"cos(1.0h)", "f16", {0.54052734375}},
      {"tan(0.0)", "abstract-float", {0.0}},
      {"asin(1.0f)", "f32", {1.5707963705062866}},
      {"acos(-1.0)", "abstract-float", {3.141592653589793}},
      {"atan(1.0)", "abstract-float", {0.7853981633974483}},
      {"atan2(1.0, -1.0)", "abstract-float", {2.356194490192345}},
      {"sinh(0.0f)", "f32", {0.0}},
      {"cosh(0.0)", "abstract-float", {1.0}},
      {"tanh(0.0h)", "f16", {0.0}},
      {"asinh(0.0)", "abstract-float", {0.0}},
      {"acosh(1.0)", "abstract-float", {0.0}},
      {"atanh(0.5)", "abstract-float", {0.5493061443340549}},
      {"exp(1.0f)", "f32", {2.7182817459106445}},
      {"exp(1.0h)", "f16", {2.71875}},
      {"exp2(10)", "abstract-float", {1024.0}},
      {"log(10.0f)", "f32", {2.3025851249694824}},
      {"log2(8.0)", "abstract-float", {3.0}},
      {"sqrt(2.0f)", "f32", {1.4142135381698608}},
      {"inverseSqrt(4.0)", "abstract-float", {0.5}},
      {"pow(2.0f, 0.5f)", "f32", {1.4142135381698608}},
      {"pow(-0.5f, 2.0f)", "f32", {0.25}},
      {"degrees(3.141592653589793)", "abstract-float", {180.0}},
      {"radians(180.0)", "abstract-float", {3.141592653589793}},
      // Rounding functions: ties to even, signed zeros kept.
      {"round(2.5)", "abstract-float", {2.0}},
      {"round(-1.5f)", "f32", {-2.0}},
      {"round(vec2(0.5, 3.5))", "vec2<abstract-float>", {0.0, 4.0}},
      {"ceil(-0.5)", "abstract-float", {NEG_ZERO}},
      {"floor(-0.5f)", "f32", {-1.0}},
      {"trunc(-1.7)", "abstract-float", {-1.0}},
      {"fract(-1.25)", "abstract-float", {0.75}},
      {"abs(-0.0)", "abstract-float", {0.0}},
      // Integer and mixed numeric functions, abstract included.
      {"abs(-7)", "abstract-int", {7.0}},
      {"abs(i32(-2147483648))", "i32", {-2147483648.0}},
      {"sign(-3)", "abstract-int", {-1.0}},
      {"sign(vec3f(-2.0, 0.0, 5.0))", "vec3<f32>", {-1.0, 0.0, 1.0}},
      {"min(3u, 7u)", "u32", {3.0}},
      {"max(-1, 2)", "abstract-int", {2.0}},
      {"clamp(5, 0, 3)", "abstract-int", {3.0}},
      {"clamp(vec2f(-1.0, 2.0), vec2f(0.0), vec2f(1.0))", "vec2<f32>", {0.0, 1.0}},
      {"saturate(1.5h)", "f16", {1.0}},
      {"step(1.0, 0.5)", "abstract-float", {0.0}},
      {"smoothstep(0.0, 2.0, 0.5)", "abstract-float", {0.15625}},
      {"mix(1.0, 3.0, 0.25)", "abstract-float", {1.5}},
      {"mix(vec2f(0.0), vec2f(4.0), 0.5)", "vec2<f32>", {2.0, 2.0}},
      {"fma(2.0, 3.0, 1.0)", "abstract-float", {7.0}},
      {"ldexp(1.5, 3)", "abstract-float", {12.0}},
      {"ldexp(1.0f, -149)", "f32", {MIN_F32_SUBNORMAL}},
      {"ldexp(1.0f, -150)", "f32", {0.0}},  // half the smallest subnormal: a tie, to even
      {"select(1, 2, true)", "abstract-int", {2.0}},
      {"select(vec2u(1u, 2u), vec2u(3u, 4u), vec2<bool>(false, true))", "vec2<u32>", {1.0, 4.0}},
      {"all(vec2(true, false))", "bool", {0.0}},
      {"any(vec2(true, false))", "bool", {1.0}},
      // f16: rounding to nearest (ties to even), subnormals, the largest value.
      {"quantizeToF16(0.1f)", "f32", {0.0999755859375}},
      {"quantizeToF16(1.00048828125f)", "f32", {1.0}},
      {"quantizeToF16(1e-6f)", "f32", {1.0132789611816406e-06}},
      {"quantizeToF16(vec2f(65519.0, -0.0))", "vec2<f32>", {65504.0, NEG_ZERO}},
      {"f16(0.1)", "f16", {0.0999755859375}},
      {"f16(65519.0)", "f16", {65504.0}},
      // Bits.
      {"countOneBits(0xF0F0u)", "u32", {8.0}},
      {"countLeadingZeros(1u)", "u32", {31.0}},
      {"countTrailingZeros(vec2u(0u, 8u))", "vec2<u32>", {32.0, 3.0}},
      {"firstLeadingBit(-1i)", "i32", {-1.0}},
      {"firstLeadingBit(-5i)", "i32", {2.0}},
      {"firstLeadingBit(0x10000u)", "u32", {16.0}},
      {"firstTrailingBit(0u)", "u32", {4294967295.0}},
      {"firstTrailingBit(8i)", "i32", {3.0}},
      {"reverseBits(1u)", "u32", {2147483648.0}},
      {"extractBits(0xF0u, 4u, 4u)", "u32", {15.0}},
      {"extractBits(0xF0i, 4u, 4u)", "i32", {-1.0}},
      {"extractBits(5i, 3u, 0u)", "i32", {0.0}},
      {"insertBits(0u, 7u, 4u, 3u)", "u32", {112.0}},
      {"insertBits(0xFFFFFFFFu, 0u, 8u, 8u)", "u32", {4294902015.0}},
      // Packing (component 0 in the low bits).
      {"pack4x8snorm(vec4f(1.0, -1.0, 0.5, 0.0))", "u32", {0x0040817F}},
      {"pack4x8unorm(vec4f(1.0, 0.0, 0.5, 2.0))", "u32", {0xFF8000FFu}},
      {"pack2x16snorm(vec2f(-1.0, 0.5))", "u32", {0x40008001}},
      {"pack2x16unorm(vec2f(0.0, 1.0))", "u32", {0xFFFF0000u}},
      {"pack2x16float(vec2f(1.0, -2.0))", "u32", {0xC0003C00u}},
      {"pack4xI8(vec4i(-1, 2, -128, 127))", "u32", {0x7F8002FF}},
      {"pack4xU8(vec4u(1u, 2u, 3u, 260u))", "u32", {0x04030201}},
      {"pack4xI8Clamp(vec4i(300, -300, 0, 0))", "u32", {0x0000807F}},
      {"pack4xU8Clamp(vec4u(300u, 1u, 0u, 0u))", "u32", {0x000001FF}},
      {"unpack4x8snorm(0x8081u)", "vec4<f32>", {-1.0, -1.0, 0.0, 0.0}},
      {"unpack4x8unorm(0xFF80u)", "vec4<f32>", {0.501960813999176, 1.0, 0.0, 0.0}},
      {"unpack2x16snorm(0x7FFF8001u)", "vec2<f32>", {-1.0, 1.0}},
      {"unpack2x16unorm(0xFFFFu)", "vec2<f32>", {1.0, 0.0}},
      {"unpack2x16float(0x7BFF3C00u)", "vec2<f32>", {1.0, 65504.0}},
      {"unpack4xI8(0x7F8002FFu)", "vec4<i32>", {-1.0, 2.0, -128.0, 127.0}},
      {"unpack4xU8(0x7F8002FFu)", "vec4<u32>", {255.0, 2.0, 128.0, 127.0}},
      {"dot4I8Packed(0xFFFFFFFFu, 0x01010101u)", "i32", {-4.0}},
      {"dot4U8Packed(0xFFFFFFFFu, 0xFFFFFFFFu)", "u32", {260100.0}},
      {"bitcast<u32>(1.0f)", "u32", {0x3F800000}},
      {"bitcast<f32>(0x3F800000u)", "f32", {1.0}},
      {"bitcast<i32>(0xFFFFFFFFu)", "i32", {-1.0}},
      {"bitcast<vec2<f16>>(0x40003C00u)", "vec2<f16>", {1.0, 2.0}},
      {"bitcast<u32>(vec2h(1.0h, 2.0h))", "u32", {0x40003C00}},
      // Vectors and matrices.
      {"dot(vec3(1, 2, 3), vec3(4, 5, 6))", "abstract-int", {32.0}},
      {"dot(vec2f(0.5, 2.0), vec2f(4.0, 0.25))", "f32", {2.5}},
      {"cross(vec3f(1.0, 0.0, 0.0), vec3f(0.0, 1.0, 0.0))", "vec3<f32>", {0.0, 0.0, 1.0}},
      {"length(vec2(3.0, 4.0))", "abstract-float", {5.0}},
      {"length(-2.0f)", "f32", {2.0}},
      {"distance(vec2f(1.0, 1.0), vec2f(4.0, 5.0))", "f32", {5.0}},
      {"normalize(vec2f(3.0, 4.0))", "vec2<f32>", {0.6000000238418579, 0.800000011920929}},
      {"reflect(vec2f(1.0, -1.0), vec2f(0.0, 1.0))", "vec2<f32>", {1.0, 1.0}},
      {"refract(vec2f(0.0, -1.0), vec2f(0.0, 1.0), 1.0)", "vec2<f32>", {0.0, -1.0}},
      {"refract(vec2f(0.8, -0.6), vec2f(0.0, 1.0), 2.0)", "vec2<f32>", {0.0, 0.0}},  // total internal reflection
      {"faceForward(vec2f(1.0, 2.0), vec2f(0.0, 1.0), vec2f(0.0, 1.0))", "vec2<f32>", {-1.0, -2.0}},
      {"determinant(mat2x2f(1.0, 2.0, 3.0, 4.0))", "f32", {-2.0}},
      {"determinant(mat3x3f(2.0, 0.0, 0.0, 0.0, 3.0, 0.0, 1.0, 1.0, 4.0))", "f32", {24.0}},
      {"determinant(mat4x4f(1.0, 0.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 0.0, 3.0, 0.0, 1.0, 1.0, 1.0, 4.0))", "f32", {24.0}},
      {"determinant(mat2x2h(2.0h, 1.0h, 1.0h, 3.0h))", "f16", {5.0}},
      {"transpose(mat2x3f(1.0, 2.0, 3.0, 4.0, 5.0, 6.0))", "mat3x2<f32>", {1.0, 4.0, 2.0, 5.0, 3.0, 6.0}},
      {"transpose(mat2x3f(1.0, 2.0, 3.0, 4.0, 5.0, 6.0))[2]", "vec2<f32>", {3.0, 6.0}},
      {"mat2x2f(1.0, 2.0, 3.0, 4.0) * vec2f(1.0, 1.0)", "vec2<f32>", {4.0, 6.0}},
      {"frexp(12.0f).fract", "f32", {0.75}},
      {"frexp(12.0f).exp", "i32", {4.0}},
      {"frexp(vec2f(0.0, -0.375)).exp", "vec2<i32>", {0.0, -1.0}},
      {"modf(-1.5f).fract", "f32", {-0.5}},
      {"modf(vec2f(2.25, -0.5)).whole", "vec2<f32>", {2.0, NEG_ZERO}},
  };
  for (const Evaluated& c : cases) {
    // Adds the expression to any failure message below, since all rows share the same checks.
    SCOPED_TRACE(c.expr);
    auto m = constant(c.expr);
    // An ASSERT leaves the whole test, so the first row that fails to translate also stops the
    // rows after it. It has to be one, because the next line reads the module. The streamed
    // m.error() is evaluated only when the check fails.
    ASSERT_TRUE(m.has_value()) << m.error().line << ":" << m.error().column << ": " << m.error().message;
    // The generated source declares a single constant, c, so index 0 is the one under test.
    const ConstDecl& d = m->consts.at(0);
    ASSERT_TRUE(d.value.has_value());
    // Checking the type separately matters because the values alone can't show it: 2.0 would match
    // as an i32, an f32 or an abstract-int.
    EXPECT_EQ(type_name(d.type), c.type);
    // Must pass before the loop, which indexes both lists with the same k.
    ASSERT_EQ(d.value->parts.size(), c.parts.size());
    for (std::size_t k = 0; k < c.parts.size(); ++k) {
      const Scalar& s = d.value->parts[k];
      // A Scalar keeps floating-point kinds in f and the rest, bool included, in i. Reading the
      // member that doesn't match the kind would compare an unrelated value.
      const bool fl = s.kind == TypeKind::F32 || s.kind == TypeKind::F16 || s.kind == TypeKind::AbstractFloat;
      const double got = fl ? s.f : static_cast<double>(s.i);
      // The tolerance is relative, 2^-50 of the expected value, which comes to between 4 and 8
      // ulps of a double. For an expected zero it is zero, so tan(0.0) and acosh(1.0) must be
      // exact.
      if (s.kind == TypeKind::AbstractFloat) {
        // Double-precision libm results may differ from another's by an ulp or two.
        EXPECT_NEAR(got, c.parts[k], std::fabs(c.parts[k]) * 0x1p-50) << "component " << k;
      } else {
        // f32, f16, integers and bools must match to the last bit. A result left in double
        // precision, or rounded the wrong way on a tie, fails here.
        EXPECT_EQ(got, c.parts[k]) << "component " << k;
      }
      // Equality treats -0.0 and 0.0 as the same, so the sign needs its own check. It is what
      // separates ceil(-0.5), which is -0.0, from abs(-0.0), which is 0.0. Integers have no signed
      // zero and are skipped.
      if (fl) {
        EXPECT_EQ(std::signbit(got), std::signbit(c.parts[k])) << "the sign of zero, component " << k;
      }
    }
  }
}

TEST(ConstEval, results_out_of_range_and_arguments_outside_a_domain_are_located_errors) {
  struct Refused {
    const char* expr;
    const char* message_part;
    std::uint32_t column = 11;  // the call; a conversion's error is at its argument
  };
  // Several rows differ by where the overflow happens. exp(100.0f) is about 2.7e43, finite as a
  // double but past the f32 maximum, while exp(1000.0) overflows the double itself and is reported
  // as not finite. ldexp(2.0f, 127) has an allowed exponent, yet its result 2^128 is too large.
  // f16(65520.0) is the first value that rounds past 65504, next to the accepted 65519; its
  // argument follows the four characters of "f16(", hence column 15. extractBits with 30 + 3 = 33
  // runs past the 32 bits.
  const Refused cases[] = {
      {"sqrt(-1.0)", "outside its domain"},
      {"log(0.0)", "outside its domain"},
      {"log2(-2.0f)", "outside its domain"},
      {"inverseSqrt(0.0)", "outside its domain"},
      {"acos(1.5)", "outside its domain"},
      {"asin(-1.01f)", "outside its domain"},
      {"acosh(0.5)", "outside its domain"},
      {"atanh(1.0)", "outside its domain"},
      {"pow(-2.0, 0.5)", "outside its domain"},
      {"pow(0.0, -1.0)", "outside its domain"},
      {"exp(100.0f)", "does not fit in f32"},
      {"exp(1000.0)", "not finite"},
      {"exp(12.0h)", "does not fit in f16"},
      {"sinh(800.0)", "not finite"},
      {"ldexp(1.0f, 129)", "at most 128"},
      {"ldexp(1.0h, 17)", "at most 16"},
      {"ldexp(2.0f, 127)", "does not fit in f32"},
      {"quantizeToF16(70000.0f)", "outside the range of f16"},
      {"pack2x16float(vec2f(1e5, 0.0))", "outside the range of f16"},
      {"unpack2x16float(0x7C00u)", "infinity or NaN"},
      {"f16(65520.0)", "does not fit in f16", 15},
      {"clamp(1, 3, 2)", "low bound"},
      {"smoothstep(1.0, 1.0, 0.5)", "low edge"},
      {"normalize(vec3f(0.0))", "zero vector"},
      {"extractBits(1u, 30u, 3u)", "offset + count"},
      {"insertBits(1i, 2i, 32u, 1u)", "offset + count"},
      {"abs(-9223372036854775807 - 1)", "overflows"},
      {"dot(vec2i(2147483647, 1), vec2i(1, 1))", "does not fit in i32"},
      {"dot(vec2(4611686018427387904, 1), vec2(2, 0))", "overflows"},
      {"degrees(1e308)", "not finite"},
      {"mat2x2f(1e38, 0.0, 0.0, 1.0) * mat2x2f(10.0, 0.0, 0.0, 1.0)", "does not fit in f32"},
      {"1 << 63", "shift overflows"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.expr);
    auto m = constant(c.expr);
    // Guards the m.error() calls below, which need a failed result.
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind, DiagnosticKind::Validation);
    EXPECT_EQ(m.error().line, 2u);
    EXPECT_EQ(m.error().column, c.column) << m.error().message;
    // Matches a fragment, so the wording around it may change without touching the table.
    EXPECT_NE(m.error().message.find(c.message_part), std::string::npos) << m.error().message;
  }
}

// Every function WGSL marks `const` is usable where only constants are:
// module-scope constants, const_assert, array sizes, override and private
// initialisers; the right side of a decided `&&` / `||` is not evaluated.
TEST(ConstEval, builtins_work_wherever_a_constant_expression_is_required) {
  // Each source is a whole module and passes only if the constant is accepted in that place. The
  // array size u32(exp2(3.0)) needs a float built-in to come out as 8. The last three sources hold
  // an operand that is an error if evaluated, 1 / 0, sqrt(-1.0) or an i32 conversion of
  // 2147483648, behind a left side that already decides the result.
  const char* sources[] = {
      "const c = sin(0.5);",
      "const_assert countOneBits(0xFFu) == 8u;",
      "const_assert abs(cos(0.0) - 1.0) < 1e-12;",
      "var<private> a: array<f32, u32(exp2(3.0))>;",
      "override o: f32 = sqrt(4.0);",
      "override p = 2.0;\noverride q = max(p, 3.0);",
      "var<private> v = vec2f(pow(2.0, 3.0), ldexp(1.0, 2));",
      "var<private> m = transpose(mat2x3f(1.0, 2.0, 3.0, 4.0, 5.0, 6.0));",
      "const_assert !(false && (1 / 0 == 0));",
      "const_assert true || (sqrt(-1.0) > 0.0);",
      "const z = false && (i32(2147483648) == 0);",
  };
  for (const char* src : sources) {
    auto m = translate(src, testing::full_caps());
    EXPECT_TRUE(m.has_value()) << src << "\n" << (m ? "" : std::to_string(m.error().line) + ":" +
                                                             std::to_string(m.error().column) + ": " + m.error().message);
  }
  // The right side of a decided operator is still typed.
  auto typed = translate("const_assert false && (1 + true);", testing::full_caps());
  // false decides the &&, so nothing on the right is computed, but 1 + true has no matching
  // operator and type checking still refuses it.
  ASSERT_FALSE(typed.has_value());
  EXPECT_NE(typed.error().message.find("no operator"), std::string::npos) << typed.error().message;
  // And an undecided one is evaluated.
  auto evaluated = translate("const_assert true && (1 / 0 == 0);", testing::full_caps());
  // With true on the left the result depends on the right side, so the division by zero must
  // surface.
  ASSERT_FALSE(evaluated.has_value());
  EXPECT_NE(evaluated.error().message.find("division by zero"), std::string::npos) << evaluated.error().message;
}

}  // namespace
}  // namespace kelvo::gpu_core::wgsl
