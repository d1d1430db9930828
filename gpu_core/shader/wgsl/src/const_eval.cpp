// Constant folding over scalars and vectors. Integer results that overflow
// their type and float results that are not finite are errors, as WGSL asks
// of constant expressions.

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <limits>

#include "const_eval.hpp"

namespace kelvo::gpu_core::wgsl {

namespace const_eval {

// Rounds a double to the nearest f16 value and returns it as a double. Zeros, infinities and NaN
// come back unchanged, and a magnitude that rounds past 65504 becomes an infinity of the same
// sign, which fit() then refuses.
double round_to_f16(double v) {
  if (!std::isfinite(v) || v == 0.0) return v;
  // The step between f16 values near v: 2^-24 below the normal range,
  // 2^(e-10) for v in [2^e, 2^(e+1)). nearbyint rounds ties to even.
  int e = 0;
  (void)std::frexp(v, &e);  // v = m * 2^e with |m| in [0.5, 1)
  // frexp's exponent is one above the e of the formula, hence e - 1: 1.0 yields e = 1 and a step
  // of 2^-10. Clamping at -14 keeps the step at 2^-24 for subnormal values.
  const int step_exp = std::max(e - 1, -14) - 10;
  const double r = std::ldexp(std::nearbyint(std::ldexp(v, -step_exp)), step_exp);
  // The limit is tested after rounding, so 65519 (step 32) still rounds down to 65504, while 65520
  // is a tie that goes to 65536 and overflows.
  return std::fabs(r) > 65504.0 ? std::copysign(HUGE_VAL, v) : r;
}

// Brings a computed scalar into its kind's range and precision, or throws through invalid().
// Integers are held in 64 bits, so a 32-bit overflow is still visible here. Bool and AbstractInt
// pass through unchanged.
Scalar fit(Scalar s, Span span) {
  switch (s.kind) {
    case TypeKind::I32:
      if (s.i < std::numeric_limits<std::int32_t>::min() || s.i > std::numeric_limits<std::int32_t>::max()) {
        invalid("the constant " + std::to_string(s.i) + " does not fit in i32", span);
      }
      break;
    case TypeKind::U32:
      if (s.i < 0 || s.i > 0xFFFFFFFFll) invalid("the constant " + std::to_string(s.i) + " does not fit in u32", span);
      break;
    case TypeKind::F32: {
      const float f = static_cast<float>(s.f);
      if (!std::isfinite(f) || !std::isfinite(s.f)) invalid("the constant does not fit in f32", span);
      // Storing the narrowed value makes later folding start from f32 precision. Too large a value
      // such as 1e39 is refused above, but a tiny one such as 1e-50 quietly becomes 0.
      s.f = f;
      break;
    }
    case TypeKind::F16: {
      const double h = round_to_f16(s.f);
      if (!std::isfinite(h)) invalid("the constant does not fit in f16", span);
      s.f = h;
      break;
    }
    case TypeKind::AbstractFloat:
      if (!std::isfinite(s.f)) invalid("the constant is not finite", span);
      break;
    default: break;
  }
  return s;
}

}  // namespace const_eval

namespace {

using const_eval::fit;
using const_eval::is_float_kind;

// Converts one scalar by target: Bool first, then floats, then integers. The order matters because
// the later branches assume an integer target.
Scalar convert_scalar(const Scalar& s, TypeKind to, Span span) {
  Scalar r;
  r.kind = to;
  if (to == TypeKind::Bool) {
    r.i = is_float_kind(s.kind) ? (s.f != 0.0) : (s.i != 0);
    return r;
  }
  if (is_float_kind(to)) {
    // A bool source is held as 0 or 1 in i, so true becomes 1.0. Large integers may lose precision
    // in fit(): 16777217 becomes 16777216 as f32.
    r.f = is_float_kind(s.kind) ? s.f : static_cast<double>(s.i);
    return fit(r, span);
  }
  if (is_float_kind(s.kind)) {
    // float to integer conversion saturates (and truncates toward zero)
    double v = std::trunc(s.f);
    // The upper bounds are the largest f32 values below 2^31 and 2^32, so 3e9 converts to the i32
    // 2147483520, not 2147483647. Clamping has to precede the integer cast, which is undefined for
    // a value out of range.
    if (to == TypeKind::I32) v = std::fmin(std::fmax(v, -2147483648.0), 2147483520.0);
    if (to == TypeKind::U32) v = std::fmin(std::fmax(v, 0.0), 4294967040.0);
    r.i = static_cast<std::int64_t>(v);
    return r;
  }
  r.i = s.i;
  // An AbstractInt source skips this branch and is range checked by fit() instead: 3000000000 is
  // refused as i32, whereas the u32 3000000000 reinterprets to the i32 -1294967296.
  if (s.kind != TypeKind::AbstractInt && to != s.kind && to != TypeKind::AbstractInt) {
    // i32 <-> u32 conversions keep the bits
    r.i = to == TypeKind::U32 ? static_cast<std::int64_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(s.i)))
                              : static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(s.i)));
    return r;
  }
  if (s.kind == TypeKind::Bool) return r;
  return fit(r, span);
}

const Type* scalar_of(const Type* t) {
  while (!t->is_scalar()) t = t->elem;
  return t;
}

}  // namespace

// Converts component by component, keeping count and order. The shape of `to` is not compared with
// that of v, so the caller must pass a type with as many components.
ConstValue convert_value(const ConstValue& v, const Type* to, TypeTable&, Span span) {
  ConstValue r{to, {}};
  const TypeKind k = scalar_of(to)->kind;
  for (const Scalar& s : v.parts) r.parts.push_back(convert_scalar(s, k, span));
  return r;
}

// Works on a copy of the operand, so the result keeps its type. An operator other than the three
// handled gives nullopt rather than an error.
std::optional<ConstValue> fold_unary(Op op, const ConstValue& a, Span span) {
  ConstValue r = a;
  for (Scalar& s : r.parts) {
    switch (op) {
      case Op::Neg:
        if (is_float_kind(s.kind)) s.f = -s.f;
        else if (__builtin_sub_overflow(std::int64_t{0}, s.i, &s.i)) invalid("the constant negation overflows", span);
        // The 64-bit check above cannot see 32-bit overflow: negating the i32 -2147483648 gives
        // 2147483648, which is refused here, as is negating any nonzero u32.
        s = fit(s, span);
        break;
      case Op::Not: s.i = s.i == 0 ? 1 : 0; break;
      case Op::BitNot:
        // A u32 is held as a nonnegative 64-bit number, so a plain ~ would turn it negative.
        // Complementing in 32 bits makes ~0 equal 4294967295. A sign-extended i32 stays in range
        // without this.
        if (s.kind == TypeKind::U32) s.i = static_cast<std::int64_t>(~static_cast<std::uint32_t>(s.i));
        else s.i = ~s.i;
        break;
      default: return std::nullopt;
    }
  }
  return r;
}

namespace {

// Matrix products (components in column order): matrix * matrix,
// matrix * column vector, row vector * matrix; each sum rounded once.
ConstValue fold_product(const ConstValue& a, const ConstValue& b, const Type* result, Span span) {
  const Type* ta = a.type;
  const Type* tb = b.type;
  // a as rows x inner, b as inner x columns.
  const std::uint32_t rows = ta->kind == TypeKind::Matrix ? ta->rows : 1;
  // For a matrix, width counts the columns; for a row vector, it counts the components. Either way
  // it is the length of each sum, and b must have that many rows.
  const std::uint32_t inner = ta->width;
  const std::uint32_t columns = tb->kind == TypeKind::Matrix ? tb->width : 1;
  ConstValue r{result, {}};
  for (std::uint32_t c = 0; c < columns; ++c) {
    for (std::uint32_t row = 0; row < rows; ++row) {
      // Copying a component of a supplies the scalar kind that fit() rounds to; its value is
      // cleared before summing.
      Scalar s = a.parts[0];
      s.f = 0;
      // With 3 rows and 2 columns in a, and a two-component vector b, result component row is
      // a[row] * b[0] + a[3 + row] * b[1].
      for (std::uint32_t k = 0; k < inner; ++k) s.f += a.parts[k * rows + row].f * b.parts[c * inner + k].f;
      r.parts.push_back(fit(s, span));
    }
  }
  return r;
}

}  // namespace

// Folds component by component, with the operation chosen by the kind of a's component. Both
// operands must therefore already share a kind, shift amounts aside. An operator not handled gives
// nullopt.
std::optional<ConstValue> fold_binary(TypeTable& t, Op op, const ConstValue& a, const ConstValue& b, const Type* result,
                                      Span span) {
  const bool ma = a.type->kind == TypeKind::Matrix, mb = b.type->kind == TypeKind::Matrix;
  // Only products with a matrix and no scalar operand are linear algebra. A matrix times a scalar,
  // or a sum of matrices, continues below by component.
  if (op == Op::Mul && (ma || mb) && !a.type->is_scalar() && !b.type->is_scalar()) return fold_product(a, b, result, span);
  const std::size_t n = std::max(a.parts.size(), b.parts.size());
  ConstValue r{result, {}};
  for (std::size_t k = 0; k < n; ++k) {
    // A single-component operand is reused for every k, so a vec3 times a scalar scales all three
    // components.
    const Scalar& x = a.parts[a.parts.size() == 1 ? 0 : k];
    const Scalar& y = b.parts[b.parts.size() == 1 ? 0 : k];
    Scalar s;
    s.kind = x.kind;
    const bool fl = is_float_kind(x.kind);
    const bool u = x.kind == TypeKind::U32;
    switch (op) {
      case Op::Add:
        if (fl) s.f = x.f + y.f;
        else if (__builtin_add_overflow(x.i, y.i, &s.i)) invalid("the constant sum overflows", span);
        break;
      case Op::Sub:
        if (fl) s.f = x.f - y.f;
        else if (__builtin_sub_overflow(x.i, y.i, &s.i)) invalid("the constant difference overflows", span);
        break;
      case Op::Mul:
        if (fl) {
          s.f = x.f * y.f;
        } else {
          // The 64-bit check matters for u32 as well as abstract integers: 4294967295 squared
          // exceeds the signed 64-bit range and would never reach fit() intact.
          if (__builtin_mul_overflow(x.i, y.i, &s.i)) invalid("the constant product overflows", span);
        }
        break;
      case Op::Div:
      case Op::Rem:
        if (fl) {
          if (y.f == 0.0) invalid("constant division by zero", span);
          s.f = op == Op::Div ? x.f / y.f : std::fmod(x.f, y.f);
        } else {
          if (y.i == 0) invalid("constant division by zero", span);
          // This one quotient does not fit in 64 bits, and computing it would be undefined
          // behaviour. The i32 case -2147483648 / -1 gives 2147483648 and is refused by fit().
          if (x.i == std::numeric_limits<std::int64_t>::min() && y.i == -1) invalid("the constant quotient overflows", span);
          s.i = op == Op::Div ? x.i / y.i : x.i % y.i;
        }
        break;
      case Op::And: s.i = x.i & y.i; break;
      case Op::Or: s.i = x.i | y.i; break;
      case Op::Xor: s.i = x.i ^ y.i; break;
      case Op::Shl:
      case Op::Shr: {
        // Abstract integers are 64 bits wide, so 1 << 40 folds for them but is refused for i32 and
        // u32.
        const std::int64_t bits = x.kind == TypeKind::AbstractInt ? 64 : 32;
        if (y.i >= bits) invalid("the shift amount " + std::to_string(y.i) + " is not less than the bit width", span);
        if (op == Op::Shr) {
          s.i = u ? static_cast<std::int64_t>(static_cast<std::uint64_t>(x.i) >> y.i) : (x.i >> y.i);
        } else if (u) {
          s.i = static_cast<std::int64_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(x.i) << y.i));
        } else if (x.kind == TypeKind::I32) {
          s.i = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(x.i) << y.i));
        } else {
          // An abstract shift keeps every bit: one shifted out (or into the sign) overflows.
          s.i = static_cast<std::int64_t>(static_cast<std::uint64_t>(x.i) << y.i);
          // Shifting back must restore the operand: 1 << 62 does, but 1 << 63 comes back as -1 and
          // is refused.
          if ((s.i >> y.i) != x.i) invalid("the constant shift overflows", span);
        }
        break;
      }
      // Both operands are already values here, so nothing is short-circuited. This and the
      // comparisons below switch the kind to Bool, so fit() leaves the 0 or 1 alone.
      case Op::LogicalAnd: s.i = (x.i != 0 && y.i != 0); s.kind = TypeKind::Bool; break;
      case Op::LogicalOr: s.i = (x.i != 0 || y.i != 0); s.kind = TypeKind::Bool; break;
      case Op::Eq: s.i = fl ? x.f == y.f : x.i == y.i; s.kind = TypeKind::Bool; break;
      case Op::Ne: s.i = fl ? x.f != y.f : x.i != y.i; s.kind = TypeKind::Bool; break;
      case Op::Lt: s.i = fl ? x.f < y.f : x.i < y.i; s.kind = TypeKind::Bool; break;
      case Op::Le: s.i = fl ? x.f <= y.f : x.i <= y.i; s.kind = TypeKind::Bool; break;
      case Op::Gt: s.i = fl ? x.f > y.f : x.i > y.i; s.kind = TypeKind::Bool; break;
      case Op::Ge: s.i = fl ? x.f >= y.f : x.i >= y.i; s.kind = TypeKind::Bool; break;
      default: return std::nullopt;
    }
    // Range errors of 32-bit arithmetic surface here: u32 3 - 5 is held as -2 and refused. Float
    // results, computed in double, are rounded to their own kind at this point.
    r.parts.push_back(fit(s, span));
  }
  (void)t;
  return r;
}

// An exact, case-sensitive linear search, so the order of the names has no effect on the result.
bool is_const_builtin(std::string_view name) {
  static constexpr std::string_view CONST_BUILTINS[] = {
      "abs", "acos", "acosh", "all", "any", "asin", "asinh", "atan", "atan2", "atanh", "bitcast", "ceil", "clamp",
      "cos", "cosh", "countLeadingZeros", "countOneBits", "countTrailingZeros", "cross", "degrees", "determinant",
      "distance", "dot", "dot4I8Packed", "dot4U8Packed", "exp", "exp2", "extractBits", "faceForward",
      "firstLeadingBit", "firstTrailingBit", "floor", "fma", "fract", "frexp", "insertBits", "inverseSqrt", "ldexp",
      "length", "log", "log2", "max", "min", "mix", "modf", "normalize", "pack2x16float", "pack2x16snorm",
      "pack2x16unorm", "pack4x8snorm", "pack4x8unorm", "pack4xI8", "pack4xI8Clamp", "pack4xU8", "pack4xU8Clamp",
      "pow", "quantizeToF16", "radians", "reflect", "refract", "reverseBits", "round", "saturate", "select", "sign",
      "sin", "sinh", "smoothstep", "sqrt", "step", "tan", "tanh", "transpose", "trunc", "unpack2x16float",
      "unpack2x16snorm", "unpack2x16unorm", "unpack4x8snorm", "unpack4x8unorm", "unpack4xI8", "unpack4xU8"};
  return std::find(std::begin(CONST_BUILTINS), std::end(CONST_BUILTINS), name) != std::end(CONST_BUILTINS);
}

// Offers the call to the three groups in turn; the first to return a value wins. The result is
// nullopt if none does, while an error thrown by one ends the search.
std::optional<ConstValue> fold_builtin(TypeTable& t, const std::string& name, const std::vector<const ConstValue*>& args,
                                       const Type* result, Span span) {
  const const_eval::Call c{name, args, result, span, t};
  if (auto v = const_eval::numeric_builtin(c)) return v;
  if (auto v = const_eval::bits_builtin(c)) return v;
  return const_eval::geometry_builtin(c);
}

}  // namespace kelvo::gpu_core::wgsl
