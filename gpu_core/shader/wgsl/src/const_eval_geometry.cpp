// Constant evaluation of the vector and matrix built-ins (cross,
// determinant, distance, dot, faceForward, length, normalize, reflect,
// refract, transpose) and of frexp and modf, whose structure results are
// held as one value: the `fract` components, then the `exp` or `whole` ones.
// Each result is computed in double and rounded once to its type.

#include <cmath>
#include <string_view>

#include "const_eval.hpp"

namespace kelvo::gpu_core::wgsl::const_eval {

namespace {

using Vec = std::vector<double>;

// Evaluates vector and matrix built-ins on flat lists of doubles. geometry_builtin copies the
// operands out with floats, computes with the local dot and determinant helpers, and appends
// results through put, which applies fit to each component. Integer dot products, transpose and
// the exponents of frexp bypass the double path and work on scalars directly. Branches run from
// those needing one operand to those needing two or three, so later arguments are read only once
// the name is known to take them. An unknown name gives nullopt, but the first argument must exist
// and be non-empty even then.
Vec floats(const ConstValue& v) {
  Vec out;
  for (const Scalar& s : v.parts) out.push_back(s.f);
  return out;
}

// Sums over the length of a, so b must have at least as many components.
double dot(const Vec& a, const Vec& b) {
  double s = 0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

// The determinant of an n x n matrix, columns of n; by cofactors (n <= 4).
double determinant(const Vec& m, std::size_t n) {
  // The matrix is flat and column by column: m[c * n + r] is column c, row r. Larger sizes expand
  // along row 0, where each minor omits that row and column c, and the sign alternates with c.
  // Columns (1, 2) and (3, 4) give 1 * 4 - 3 * 2 = -2.
  if (n == 1) return m[0];
  if (n == 2) return m[0] * m[3] - m[2] * m[1];
  double d = 0;
  for (std::size_t c = 0; c < n; ++c) {
    Vec minor;
    for (std::size_t cc = 0; cc < n; ++cc) {
      if (cc == c) continue;
      for (std::size_t r = 1; r < n; ++r) minor.push_back(m[cc * n + r]);
    }
    d += (c % 2 == 0 ? 1.0 : -1.0) * m[c * n] * determinant(minor, n - 1);
  }
  return d;
}

}  // namespace

std::optional<ConstValue> geometry_builtin(const Call& c) {
  const std::string_view name = c.name;
  ConstValue r{c.result, {}};
  const ConstValue& a = *c.args[0];
  const TypeKind kind = a.parts[0].kind;
  auto put = [&](double v, TypeKind k) {
    Scalar s;
    s.kind = k;
    s.f = v;
    r.parts.push_back(fit(s, c.span));
  };
  // Components take the kind of the first argument's first component, not one read from the result
  // type.
  auto put_all = [&](const Vec& v) {
    for (double x : v) put(x, kind);
    return r;
  };
  if (name == "dot") {
    // Copying a component supplies the kind; both number fields are then cleared to start the sum.
    Scalar s = a.parts[0];
    s.i = 0;
    s.f = 0;
    for (std::size_t k = 0; k < a.parts.size(); ++k) {
      const Scalar& x = a.parts[k];
      const Scalar& y = c.args[1]->parts[k];
      if (is_float_kind(s.kind)) {
        s.f += x.f * y.f;
        continue;
      }
      std::int64_t prod = 0;
      // Guards the 64-bit intermediate for integers. A sum that fits there but not in the result's
      // own type is left for fit to refuse.
      if (__builtin_mul_overflow(x.i, y.i, &prod) || __builtin_add_overflow(s.i, prod, &s.i)) c.error("overflows");
    }
    r.parts.push_back(fit(s, c.span));
    return r;
  }
  if (name == "frexp" || name == "modf") {
    const bool frexp = name == "frexp";
    // Second-part values are held back until the loop ends, because the result lists all first
    // parts before any second part. For modf of (1.5, -2.25) the order is 0.5, -0.25, 1, -2.
    Vec second;
    for (const Scalar& s : a.parts) {
      if (frexp) {
        int e = 0;
        put(std::frexp(s.f, &e), kind);
        second.push_back(e);
      } else {
        const double whole = std::trunc(s.f);
        put(s.f - whole, kind);
        second.push_back(whole);
      }
    }
    for (double v : second) {
      if (!frexp) {
        put(v, kind);
        continue;
      }
      // Exponents are integers even though the input is a float: AbstractInt for an abstract
      // argument, otherwise I32. For 8.0, frexp gives 0.5 and 4.
      r.parts.push_back(Scalar{kind == TypeKind::AbstractFloat ? TypeKind::AbstractInt : TypeKind::I32,
                               static_cast<std::int64_t>(v), 0});
    }
    return r;
  }
  if (name == "transpose") {
    // Parts are stored by column, so walking the rows in the outer loop emits each source row as
    // one result column. Values are only moved, so no rounding is needed.
    const std::uint32_t columns = a.type->width, rows = a.type->rows;
    for (std::uint32_t row = 0; row < rows; ++row) {
      for (std::uint32_t col = 0; col < columns; ++col) r.parts.push_back(a.parts[col * rows + row]);
    }
    return r;
  }
  if (name == "determinant") {
    put(determinant(floats(a), a.type->width), kind);
    return r;
  }
  const Vec x = floats(a);
  if (name == "length") {
    put(std::sqrt(dot(x, x)), kind);
    return r;
  }
  if (name == "normalize") {
    const double len = std::sqrt(dot(x, x));
    // Must precede the division, which would otherwise give NaN. A vector (3, 4) has length 5 and
    // becomes (0.6, 0.8).
    if (len == 0) c.error("of a zero vector");
    Vec out;
    for (double v : x) out.push_back(v / len);
    return put_all(out);
  }
  // Filters unknown names before the second argument is read, since a call with one argument has
  // none.
  if (name != "cross" && name != "distance" && name != "reflect" && name != "faceForward" && name != "refract") {
    return std::nullopt;
  }
  const Vec y = floats(*c.args[1]);
  if (name == "cross") return put_all({x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]});
  if (name == "distance") {
    Vec d;
    for (std::size_t k = 0; k < x.size(); ++k) d.push_back(x[k] - y[k]);
    put(std::sqrt(dot(d, d)), kind);
    return r;
  }
  Vec out;
  if (name == "reflect") {
    // Here x is the incident vector and y the normal. For x = (1, -1) and y = (0, 1), d is -1 and
    // the result is (1, 1).
    const double d = dot(y, x);
    for (std::size_t k = 0; k < x.size(); ++k) out.push_back(x[k] - 2.0 * d * y[k]);
    return put_all(out);
  }
  if (name == "faceForward") {
    // The second and third arguments decide the sign and the first supplies the value. A dot
    // product of exactly 0 counts as not facing and negates it.
    const bool facing = dot(y, floats(*c.args[2])) < 0;
    for (double v : x) out.push_back(facing ? v : -v);
    return put_all(out);
  }
  // refract(incident, normal, eta)
  const double eta = c.args[2]->parts[0].f;
  const double d = dot(y, x);
  // A negative k means total internal reflection, answered with a zero vector; the test in the
  // loop also keeps sqrt from being used on it. With eta = 1.5 and d = 0, k is 1 - 2.25 = -1.25.
  const double k = 1.0 - eta * eta * (1.0 - d * d);
  for (std::size_t i = 0; i < x.size(); ++i) out.push_back(k < 0 ? 0.0 : eta * x[i] - (eta * d + std::sqrt(k)) * y[i]);
  return put_all(out);
}

}  // namespace kelvo::gpu_core::wgsl::const_eval
