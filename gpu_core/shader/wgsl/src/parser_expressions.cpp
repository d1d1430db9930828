// The parser's expressions: binary operators by precedence, unary
// operators, postfix accesses, primaries and literals.

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "parser.hpp"

namespace kelvo::gpu_core::wgsl::parsing {

// ---- expressions

int Parser::precedence(std::string_view op, Op& out) {
  struct Row {
    std::string_view text;
    Op op;
    int prec;
  };
  // A row matches on the whole text, so row order does not matter. A higher number binds tighter,
  // and rows that share a number group from the left in binary().
  static constexpr Row ROWS[] = {
      {"||", Op::LogicalOr, 1}, {"&&", Op::LogicalAnd, 2}, {"|", Op::Or, 3},  {"^", Op::Xor, 4},
      {"&", Op::And, 5},        {"==", Op::Eq, 6},         {"!=", Op::Ne, 6}, {"<", Op::Lt, 7},
      {"<=", Op::Le, 7},        {">", Op::Gt, 7},          {">=", Op::Ge, 7}, {"<<", Op::Shl, 8},
      {">>", Op::Shr, 8},       {"+", Op::Add, 9},         {"-", Op::Sub, 9}, {"*", Op::Mul, 10},
      {"/", Op::Div, 10},       {"%", Op::Rem, 10},
  };
  for (const Row& r : ROWS) {
    if (r.text == op) {
      out = r.op;
      return r.prec;
    }
  }
  // Tokens outside the table, such as `)`, `,` or `;`, get -1 and leave `out` untouched; binary()
  // takes that as the end of the expression.
  return -1;
}

// Precedence climbing: it takes one operand, then folds in operators that bind tighter than
// min_prec. In `a + b * c` the right side is read by binary(9), which still accepts `*` (10),
// giving a + (b * c). In `a - b - c` that inner call stops at the second `-` (9 <= 9), and this
// loop makes (a - b) - c.
ExprId Parser::binary(int min_prec) {
  Depth depth(*this);
  ExprId lhs = unary();
  while (true) {
    const Token& t = peek();
    if (t.kind != Tok::Punct) break;
    // Inside a template list these tokens end the list rather than compare or shift. They stay
    // unconsumed so that close_template() can take them, one `>` at a time.
    if (template_depth_ > 0 && (t.text == ">" || t.text == ">>" || t.text == ">=")) break;
    Op op{};
    // After an operand `--` is a minus and a negation (`a--b` is `a - (-b)`):
    // the decrement is a statement of its own.
    const bool minus_minus = t.text == "--";
    const int prec = minus_minus ? precedence("-", op) : precedence(t.text, op);
    if (prec < 0 || prec <= min_prec) break;
    if (minus_minus) {
      // The first minus is used up by shortening the token in place, without next(). What remains
      // is a `-` that unary() reads as the negation.
      Token& tok = t_[pos_];
      tok.text.remove_prefix(1);
      tok.span.offset += 1;
      tok.span.length -= 1;
    } else {
      next();
    }
    const ExprId rhs = binary(prec);
    Expr e;
    e.kind = ExprKind::Binary;
    e.op = op;
    e.args = {lhs, rhs};
    // Only the start offset matters here; from() then stretches the span to the end of the last
    // token consumed.
    e.span = Span{m_.exprs[lhs].span.offset, 0};
    e.span = from(e.span);
    lhs = add(std::move(e));
  }
  return lhs;
}

// Prefix operators recurse and the innermost call reads a primary with its postfix accesses, so
// `-a.b[0]` negates the finished element, not `a`.
ExprId Parser::unary() {
  Depth depth(*this);
  const Token& t = peek();
  Op op{};
  bool is_unary = true;
  if (is("-")) op = Op::Neg;
  else if (is("!")) op = Op::Not;
  else if (is("~")) op = Op::BitNot;
  else if (is("&")) op = Op::AddressOf;
  else if (is("*")) op = Op::Deref;
  else if (is("&&") || is("--")) {
    // `&&x` is `&(&x)`, `--x` is `-(-x)`: split the pair.
    Token& tok = t_[pos_];
    // The span is saved before the split because the token's own offset moves past the first
    // character. The node built here is the outer operator; the recursive unary() reads the
    // character left over as the inner one.
    const Span outer{tok.span.offset, 1};
    tok.text.remove_prefix(1);
    tok.span.offset += 1;
    tok.span.length -= 1;
    const Op inner_op = tok.text == "&" ? Op::AddressOf : Op::Neg;
    Expr e;
    e.kind = ExprKind::Unary;
    e.op = inner_op;
    e.args = {unary()};
    e.span = from(outer);
    return add(std::move(e));
  } else is_unary = false;
  if (is_unary) {
    next();
    Expr e;
    e.kind = ExprKind::Unary;
    e.op = op;
    e.args = {unary()};
    e.span = from(t.span);
    return add(std::move(e));
  }
  return postfix(primary());
}

// Each access wraps what was read so far, so `a.b[i]` becomes an Index node over a Member node
// over `a`.
ExprId Parser::postfix(ExprId base) {
  while (true) {
    if (is("[")) {
      const Token& open = next();
      Expr e;
      e.kind = ExprKind::Index;
      // Within brackets `>` is a comparison again even inside a template list, so the counter is
      // cleared for the subexpression and put back afterwards. Parentheses and call arguments do
      // the same.
      const int saved = template_depth_;
      template_depth_ = 0;
      e.args = {base, expression()};
      template_depth_ = saved;
      close("]", open);
      e.span = from(m_.exprs[base].span);
      base = add(std::move(e));
    } else if (is(".")) {
      next();
      const Token& name = peek();
      if (name.kind != Tok::Ident) fail_here("a member name");
      next();
      Expr e;
      e.kind = ExprKind::Member;
      e.name = std::string(name.text);
      e.args = {base};
      e.span = from(m_.exprs[base].span);
      base = add(std::move(e));
    } else {
      return base;
    }
  }
}

ExprId Parser::primary() {
  const Token& t = peek();
  if (t.kind == Tok::Int || t.kind == Tok::Float) {
    next();
    return literal(t);
  }
  if (is("(")) {
    const Token& open = next();
    const int saved = template_depth_;
    template_depth_ = 0;
    const ExprId inner = expression();
    template_depth_ = saved;
    close(")", open);
    // Parentheses leave no node of their own; the shape of the tree already records the grouping.
    return inner;
  }
  if (t.kind != Tok::Ident) fail_here("an expression");
  if (t.text == "true" || t.text == "false") {
    next();
    Expr e;
    e.kind = ExprKind::Literal;
    e.literal = Scalar{TypeKind::Bool, t.text == "true" ? 1 : 0, 0};
    e.span = t.span;
    return add(std::move(e));
  }
  if (reserved_word(t.text)) fail("'" + std::string(t.text) + "' is a reserved word", t.span);
  Expr e;
  e.span = t.span;
  // Both tests are needed: `vec3<f32>(x)` starts a type, while `a < b` with an ordinary name must
  // stay a comparison.
  if (is("<", 1) && takes_template(t.text)) {
    e.ctor = type();
    e.name = e.ctor->name;
  } else {
    next();
    e.name = std::string(t.text);
  }
  if (is("(")) {
    const Token& open = next();
    e.kind = ExprKind::Call;
    const int saved = template_depth_;
    template_depth_ = 0;
    // Testing for `)` before every argument allows both an empty list and a trailing comma. The
    // end-of-source test makes the error point at the opening parenthesis.
    while (!is(")")) {
      if (peek().kind == Tok::End) close(")", open);
      e.args.push_back(expression());
      if (!accept(",")) break;
    }
    template_depth_ = saved;
    close(")", open);
    e.span = from(t.span);
    return add(std::move(e));
  }
  if (e.ctor) fail("a type is not a value", e.span);
  e.kind = ExprKind::Ident;
  return add(std::move(e));
}

ExprId Parser::literal(const Token& t) {
  Expr e;
  e.kind = ExprKind::Literal;
  e.span = t.span;
  std::string text(t.text);
  const char suffix = text.back();
  if (t.kind == Tok::Int) {
    TypeKind k = TypeKind::AbstractInt;
    if (suffix == 'i') k = TypeKind::I32;
    if (suffix == 'u') k = TypeKind::U32;
    if (k != TypeKind::AbstractInt) text.pop_back();
    const bool hex = text.size() > 1 && (text[1] == 'x' || text[1] == 'X');
    if (!hex && text.size() > 1 && text[0] == '0') fail("integer literals cannot have leading zeros", t.span);
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, hex ? 16 : 10);
    // The signed and abstract limits are one above the largest positive value, so that the
    // smallest negative number can be written as a negated literal.
    const unsigned long long max = k == TypeKind::I32 ? 0x80000000ull : k == TypeKind::U32 ? 0xFFFFFFFFull : 0x8000000000000000ull;
    if (errno == ERANGE || v > max) fail("integer literal out of range", t.span);
    e.literal = Scalar{k, static_cast<std::int64_t>(v), 0};
    // 2147483648i only as the operand of a negation; checked by validation.
    return add(std::move(e));
  }
  TypeKind k = TypeKind::AbstractFloat;
  const bool hex = text.size() > 1 && (text[1] == 'x' || text[1] == 'X');
  if (suffix == 'f' && !hex) k = TypeKind::F32;
  if (suffix == 'h' && !hex) k = TypeKind::F16;
  // In hex, `f` is also a digit: `0x1.8f` has no suffix, while in `0x1p3f` the exponent shows that
  // the `f` is one.
  if (hex && (suffix == 'f' || suffix == 'h') && text.find_first_of("pP") != std::string::npos) {
    k = suffix == 'f' ? TypeKind::F32 : TypeKind::F16;
  }
  if (k != TypeKind::AbstractFloat) text.pop_back();
  if (hex && text.find_first_of("pP") == std::string::npos) text += "p0";
  const double v = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(v)) fail("float literal out of range", t.span);
  if (k == TypeKind::F32) {
    if (std::fabs(v) > 3.40282346638528859812e38) fail("f32 literal out of range", t.span);
    // The value is rounded to f32 precision but kept in a double, so later constant arithmetic
    // starts from the number the shader would hold.
    e.literal = Scalar{k, 0, static_cast<double>(static_cast<float>(v))};
  } else {
    e.literal = Scalar{k, 0, v};
  }
  return add(std::move(e));
}

}  // namespace kelvo::gpu_core::wgsl::parsing
