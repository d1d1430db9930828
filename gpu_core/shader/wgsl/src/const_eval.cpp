// Constant folding over scalars and vectors. Integer results that overflow
// their type and float results that are not finite are errors, as WGSL asks
// of constant expressions.

#include <cmath>
#include <cstring>
#include <limits>

#include "checker.hpp"

namespace kelvo::gpu_core::wgsl {

namespace {

bool is_float_kind(TypeKind k) { return k == TypeKind::F32 || k == TypeKind::F16 || k == TypeKind::AbstractFloat; }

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
      s.f = f;
      break;
    }
    case TypeKind::F16:
      if (!std::isfinite(s.f) || std::fabs(s.f) > 65504.0) invalid("the constant does not fit in f16", span);
      break;
    case TypeKind::AbstractFloat:
      if (!std::isfinite(s.f)) invalid("the constant is not finite", span);
      break;
    default: break;
  }
  return s;
}

Scalar convert_scalar(const Scalar& s, TypeKind to, Span span) {
  Scalar r;
  r.kind = to;
  if (to == TypeKind::Bool) {
    r.i = is_float_kind(s.kind) ? (s.f != 0.0) : (s.i != 0);
    return r;
  }
  if (is_float_kind(to)) {
    r.f = is_float_kind(s.kind) ? s.f : static_cast<double>(s.i);
    return fit(r, span);
  }
  if (is_float_kind(s.kind)) {
    // float to integer conversion saturates (and truncates toward zero)
    double v = std::trunc(s.f);
    if (to == TypeKind::I32) v = std::fmin(std::fmax(v, -2147483648.0), 2147483520.0);
    if (to == TypeKind::U32) v = std::fmin(std::fmax(v, 0.0), 4294967040.0);
    r.i = static_cast<std::int64_t>(v);
    return r;
  }
  r.i = s.i;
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

ConstValue convert_value(const ConstValue& v, const Type* to, TypeTable&, Span span) {
  ConstValue r{to, {}};
  const TypeKind k = scalar_of(to)->kind;
  for (const Scalar& s : v.parts) r.parts.push_back(convert_scalar(s, k, span));
  return r;
}

std::optional<ConstValue> fold_unary(Op op, const ConstValue& a, Span span) {
  ConstValue r = a;
  for (Scalar& s : r.parts) {
    switch (op) {
      case Op::Neg:
        if (is_float_kind(s.kind)) s.f = -s.f;
        else if (__builtin_sub_overflow(std::int64_t{0}, s.i, &s.i)) invalid("the constant negation overflows", span);
        s = fit(s, span);
        break;
      case Op::Not: s.i = s.i == 0 ? 1 : 0; break;
      case Op::BitNot:
        if (s.kind == TypeKind::U32) s.i = static_cast<std::int64_t>(~static_cast<std::uint32_t>(s.i));
        else s.i = ~s.i;
        break;
      default: return std::nullopt;
    }
  }
  return r;
}

std::optional<ConstValue> fold_binary(TypeTable& t, Op op, const ConstValue& a, const ConstValue& b, const Type* result,
                                      Span span) {
  if (a.type->kind == TypeKind::Matrix || b.type->kind == TypeKind::Matrix) return std::nullopt;
  const std::size_t n = std::max(a.parts.size(), b.parts.size());
  ConstValue r{result, {}};
  for (std::size_t k = 0; k < n; ++k) {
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
          if (x.i == std::numeric_limits<std::int64_t>::min() && y.i == -1) invalid("the constant quotient overflows", span);
          s.i = op == Op::Div ? x.i / y.i : x.i % y.i;
        }
        break;
      case Op::And: s.i = x.i & y.i; break;
      case Op::Or: s.i = x.i | y.i; break;
      case Op::Xor: s.i = x.i ^ y.i; break;
      case Op::Shl:
      case Op::Shr: {
        const std::int64_t bits = x.kind == TypeKind::AbstractInt ? 64 : 32;
        if (y.i >= bits) invalid("the shift amount " + std::to_string(y.i) + " is not less than the bit width", span);
        if (op == Op::Shr) {
          s.i = u ? static_cast<std::int64_t>(static_cast<std::uint64_t>(x.i) >> y.i) : (x.i >> y.i);
        } else if (u) {
          s.i = static_cast<std::int64_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(x.i) << y.i));
        } else if (x.kind == TypeKind::I32) {
          s.i = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(x.i) << y.i));
        } else {
          s.i = static_cast<std::int64_t>(static_cast<std::uint64_t>(x.i) << y.i);
        }
        break;
      }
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
    r.parts.push_back(fit(s, span));
  }
  (void)t;
  return r;
}

std::optional<ConstValue> fold_builtin(TypeTable& t, const std::string& name, const std::vector<const ConstValue*>& args,
                                       const Type* result, Span span) {
  (void)t;
  if (!(result->is_scalar() || result->kind == TypeKind::Vector)) return std::nullopt;
  for (const ConstValue* a : args) {
    if (!(a->type->is_scalar() || a->type->kind == TypeKind::Vector)) return std::nullopt;
  }
  auto part = [&](std::size_t arg, std::size_t k) -> const Scalar& {
    const auto& p = args[arg]->parts;
    return p[p.size() == 1 ? 0 : k];
  };
  const std::size_t n = result->kind == TypeKind::Vector ? result->width : 1;
  ConstValue r{result, {}};
  if (name == "dot") {
    Scalar s = part(0, 0);
    s.i = 0;
    s.f = 0;
    for (std::size_t k = 0; k < args[0]->parts.size(); ++k) {
      if (is_float_kind(s.kind)) s.f += part(0, k).f * part(1, k).f;
      else {
        std::int64_t prod = 0;
        if (__builtin_mul_overflow(part(0, k).i, part(1, k).i, &prod) || __builtin_add_overflow(s.i, prod, &s.i)) {
          invalid("the constant dot product overflows", span);
        }
      }
    }
    r.parts.push_back(fit(s, span));
    return r;
  }
  if (name == "all" || name == "any") {
    bool v = name == "all";
    for (const Scalar& s : args[0]->parts) v = name == "all" ? (v && s.i != 0) : (v || s.i != 0);
    r.parts.push_back(Scalar{TypeKind::Bool, v ? 1 : 0, 0});
    return r;
  }
  for (std::size_t k = 0; k < n; ++k) {
    Scalar s = part(0, k);
    const bool fl = is_float_kind(s.kind);
    if (name == "abs") {
      if (fl) s.f = std::fabs(s.f);
      else if (s.kind != TypeKind::U32 && s.i < 0 && __builtin_sub_overflow(std::int64_t{0}, s.i, &s.i)) {
        invalid("the constant absolute value overflows", span);
      }
    } else if (name == "min" || name == "max") {
      const Scalar& y = part(1, k);
      const bool less = fl ? y.f < s.f : y.i < s.i;
      if ((name == "min") == less) s = y;
    } else if (name == "clamp") {
      const Scalar& lo = part(1, k);
      const Scalar& hi = part(2, k);
      if (fl) s.f = std::fmin(std::fmax(s.f, lo.f), hi.f);
      else s.i = std::min(std::max(s.i, lo.i), hi.i);
    } else if (name == "select") {
      s = part(2, k).i != 0 ? part(1, k) : part(0, k);
    } else if (name == "sqrt" && fl) {
      if (s.f < 0) invalid("sqrt of a negative constant", span);
      s.f = std::sqrt(s.f);
    } else {
      return std::nullopt;
    }
    r.parts.push_back(fit(s, span));
  }
  return r;
}

}  // namespace kelvo::gpu_core::wgsl
