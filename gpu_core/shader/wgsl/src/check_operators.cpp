// Operator typing: the WGSL rules for which operand types each binary
// operator takes, how abstract operands convert and what type results.
// Binary expressions and compound assignments share them, so `a op= b` is
// refused exactly where `a = a op b` is and writes the same instruction.

#include "checker.hpp"

namespace kelvo::gpu_core::wgsl {

// Unary and binary operators share spellings: Neg and Sub both give "-", Deref and Mul both give
// "*". The text therefore cannot be mapped back to an Op. A value outside the listed cases gives
// "?".
const char* op_spelling(Op op) {
  switch (op) {
    case Op::Neg: case Op::Sub: return "-";
    case Op::Not: return "!";
    case Op::BitNot: return "~";
    case Op::AddressOf: case Op::And: return "&";
    case Op::Deref: case Op::Mul: return "*";
    case Op::Add: return "+";
    case Op::Div: return "/";
    case Op::Rem: return "%";
    case Op::Or: return "|";
    case Op::Xor: return "^";
    case Op::Shl: return "<<";
    case Op::Shr: return ">>";
    case Op::LogicalAnd: return "&&";
    case Op::LogicalOr: return "||";
    case Op::Eq: return "==";
    case Op::Ne: return "!=";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
  }
  return "?";
}

// Returns the result type and, on the way, rewrites the operands in m_.exprs through convert and
// concretize. Types read before such a call may be stale, which is why several cases take the
// result from m_.exprs again. The code after each mismatch() relies on it not returning.
const Type* Checker::binary_type(Op op, ExprId a, ExprId b, Span span) {
  const Type* ta = m_.exprs[a].type;
  const Type* tb = m_.exprs[b].type;
  auto mismatch = [&]() {
    invalid("no operator for '" + type_name(ta) + "' and '" + type_name(tb) + "'", span);
  };
  const Type* result = nullptr;
  switch (op) {
    case Op::LogicalAnd: case Op::LogicalOr:
      if (ta != t_.boolean() || tb != t_.boolean()) mismatch();
      result = t_.boolean();
      break;
    case Op::Shl: case Op::Shr: {
      if (!is_integer_type(ta) || !is_integer_type(tb)) mismatch();
      // Width 0 stands for a scalar, so the comparison also refuses mixed shapes: vec2<i32> << u32
      // compares 2 with 0.
      const std::uint32_t wa = ta->kind == TypeKind::Vector ? ta->width : 0;
      const std::uint32_t wb = tb->kind == TypeKind::Vector ? tb->width : 0;
      if (wa != wb) mismatch();
      convert(b, t_.with_scalar(tb, t_.u32()));
      if (m_.exprs[b].type->scalar() != t_.u32()) mismatch();
      // Only a constant shift stays abstract; otherwise the abstract
      // operand takes its default integer type here, whatever the
      // context later converts the result to (f32(1 << n) shifts an i32).
      if (!(m_.exprs[a].value && m_.exprs[b].value)) concretize(a);
      result = m_.exprs[a].type;
      break;
    }
    case Op::Eq: case Op::Ne: case Op::Lt: case Op::Le: case Op::Gt: case Op::Ge: {
      const Type* u = unify(ta, tb);
      // Booleans, and vectors of them, can be tested for equality but have no order, so true <
      // false is refused while true == false is accepted.
      if (!u || !(is_numeric_type(u) || (is_bool_type(u) && (op == Op::Eq || op == Op::Ne)))) mismatch();
      // Two constants of abstract type are compared as they are; in the remaining cases the common
      // type is made concrete before both sides convert to it.
      if (!u->is_abstract() || !(m_.exprs[a].value && m_.exprs[b].value)) {
        u = concrete_of(u);
      }
      convert(a, u);
      convert(b, u);
      result = u->kind == TypeKind::Vector ? t_.vector(t_.boolean(), u->width) : t_.boolean();
      break;
    }
    case Op::And: case Op::Or: case Op::Xor: {
      const Type* u = unify(ta, tb);
      // Booleans take & and | here but not ^.
      if (!u || !(is_integer_type(u) || (is_bool_type(u) && op != Op::Xor))) mismatch();
      convert(a, u);
      convert(b, u);
      result = u;
      break;
    }
    case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: case Op::Rem: {
      if (op == Op::Mul && (ta->kind == TypeKind::Matrix || tb->kind == TypeKind::Matrix)) {
        // matrix products and scaling
        auto fix = [&](ExprId x) {
          const Type* t = m_.exprs[x].type;
          if (t->is_abstract()) {
            const Type* other = m_.exprs[x == a ? b : a].type;
            const Type* s = other->scalar();
            convert(x, t_.with_scalar(t, s && !s->is_abstract() ? s : t_.f32()));
          }
        };
        fix(a);
        fix(b);
        ta = m_.exprs[a].type;
        tb = m_.exprs[b].type;
        if (ta->scalar() != tb->scalar() || !ta->scalar()->is_float_scalar()) mismatch();
        // width counts columns and rows counts rows. A mat4x3 times a mat2x4 needs 4 == 4 and
        // gives mat2x3; mat4x3 times vec4 gives vec3; vec3 times mat4x3 gives vec4.
        if (ta->kind == TypeKind::Matrix && tb->kind == TypeKind::Matrix) {
          if (ta->width != tb->rows) mismatch();
          result = t_.matrix(ta->elem, tb->width, ta->rows);
        } else if (ta->kind == TypeKind::Matrix && tb->kind == TypeKind::Vector) {
          if (ta->width != tb->width) mismatch();
          result = t_.vector(ta->elem, ta->rows);
        } else if (ta->kind == TypeKind::Vector && tb->kind == TypeKind::Matrix) {
          if (ta->width != tb->rows) mismatch();
          result = t_.vector(tb->elem, tb->width);
        } else if (ta->is_scalar()) {
          result = tb;
        } else if (tb->is_scalar()) {
          result = ta;
        } else {
          mismatch();
        }
        break;
      }
      if (ta->kind == TypeKind::Matrix || tb->kind == TypeKind::Matrix) {
        // Equal matrix types under + or - need no conversion. A differing pair must unify to a
        // matrix, and / and % end in a mismatch.
        if (ta != tb || (op != Op::Add && op != Op::Sub)) {
          const Type* u = unify(ta, tb);
          if (!u || u->kind != TypeKind::Matrix || (op != Op::Add && op != Op::Sub)) mismatch();
          convert(a, u);
          convert(b, u);
        }
        result = m_.exprs[a].type;
        break;
      }
      if (!is_numeric_type(ta) || !is_numeric_type(tb)) mismatch();
      // The scalar is converted to the common element type but not widened to a vector. The vector
      // may change as well: an abstract vec3 times an f32 becomes vec3<f32>, so the result type is
      // read after the conversion.
      if (ta->kind == TypeKind::Vector && tb->is_scalar()) {
        const Type* s = unify(ta->elem, tb);
        if (!s) mismatch();
        convert(b, s);
        if (ta->elem != s) convert(a, t_.vector(s, ta->width));
        result = m_.exprs[a].type;
      } else if (tb->kind == TypeKind::Vector && ta->is_scalar()) {
        const Type* s = unify(tb->elem, ta);
        if (!s) mismatch();
        convert(a, s);
        if (tb->elem != s) convert(b, t_.vector(s, tb->width));
        result = m_.exprs[b].type;
      } else {
        const Type* u = unify(ta, tb);
        if (!u) mismatch();
        convert(a, u);
        convert(b, u);
        result = u;
      }
      break;
    }
    default: mismatch();
  }
  return result;
}

// Call this after binary_type, so that the stored values already have the converted types. An
// empty result means the expression is not constant, which is no error.
std::optional<ConstValue> Checker::fold_binary_operands(Op op, ExprId a, ExprId b, const Type* result, Span span) {
  const Expr& x = m_.exprs[a];
  const Expr& y = m_.exprs[b];
  // A short-circuiting operator decided by its left side has that value,
  // whatever the right side (which is then not evaluated) would be.
  if ((op == Op::LogicalAnd || op == Op::LogicalOr) && x.value && (x.value->parts[0].i != 0) == (op == Op::LogicalOr)) {
    return x.value;
  }
  if (!x.value || !y.value) return std::nullopt;
  return evaluate([&] { return fold_binary(t_, op, *x.value, *y.value, result, span); });
}

}  // namespace kelvo::gpu_core::wgsl
