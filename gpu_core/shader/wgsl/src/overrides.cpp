/*
 * Works out the values of a module's override declarations from the pipeline's constants and the
 * declarations' own initialisers, and evaluates expressions that depend on them. Values sit in a
 * vector with one slot per module global, indexed like m.globals; an empty slot means no value.
 * resolve_overrides fills it, and the functions that take an entry point or an expression read the
 * result. Evaluation errors travel as CheckFailure exceptions until guarded turns them into a
 * located Diagnostic. A missing value is not an exception inside the evaluator: it comes back as
 * nullopt and the caller decides whether that is an error.
 */
#include "kelvo/gpu_core/wgsl/overrides.hpp"

#include <cmath>
#include <limits>
#include <set>

#include "checker.hpp"

namespace kelvo::gpu_core::wgsl {

namespace {

// Evaluates checked expressions recursively. It keeps references to the module and to the values,
// and override_value writes into those values, so the caller's vector changes during evaluation.
class Evaluator {
public:
  Evaluator(const Module& m, OverrideValues& values) : m_(m), t_(*m.types), values_(values) {}

  // Throws CheckFailure on an arithmetic error; nullopt when an override
  // without a value is needed.
  std::optional<ConstValue> eval(ExprId id) {
    const Expr& e = m_.exprs[id];
    // A value already stored on the expression ends the recursion here, so just the parts that
    // depend on overrides are folded again.
    if (e.value) return as_type(*e.value, e);
    switch (e.kind) {
      case ExprKind::Ident:
        if (e.ref == RefKind::Override) return override_value(e.decl);
        if (e.ref == RefKind::Const && !e.local_const && m_.consts[e.decl].value) return as_type(*m_.consts[e.decl].value, e);
        break;
      case ExprKind::Unary: {
        auto a = eval(e.args[0]);
        if (!a) return std::nullopt;
        return fold_unary(e.op, *a, e.span);
      }
      case ExprKind::Binary: {
        auto a = eval(e.args[0]);
        auto b = eval(e.args[1]);
        if (!a || !b) return std::nullopt;
        return fold_binary(t_, e.op, *a, *b, e.type, e.span);
      }
      case ExprKind::Call: {
        std::vector<ConstValue> args;
        for (ExprId a : e.args) {
          auto v = eval(a);
          if (!v) return std::nullopt;
          args.push_back(std::move(*v));
        }
        if (e.ref == RefKind::TypeCtor) return construct(e, args);
        if (e.ref == RefKind::Builtin) {
          // The pointers refer to elements of args, so args must not grow once this list is built.
          std::vector<const ConstValue*> ptrs;
          for (const ConstValue& v : args) ptrs.push_back(&v);
          return fold_builtin(t_, e.name, ptrs, e.type, e.span);
        }
        break;
      }
      default: break;
    }
    // Reached by the cases above that break out, such as a name that is neither an override nor a
    // module constant with a value.
    invalid("this is not an override expression", e.span);
  }

  std::optional<ConstValue> override_value(std::uint32_t g) {
    // A stored value wins over the initialiser. This is how a pipeline constant replaces the
    // default, and it also keeps an override from being computed twice.
    if (values_[g]) return values_[g];
    const Global& o = m_.globals[g];
    if (o.init == NONE) return std::nullopt;
    auto v = eval(o.init);
    // The initialiser's value is converted to the declared type before it is stored, so later
    // readers see the override's own type.
    if (v) v = convert_value(*v, o.type, t_, o.span);
    values_[g] = v;
    return v;
  }

private:
  // Constants keep the type the checker gave them once converted.
  ConstValue as_type(const ConstValue& v, const Expr& e) {
    if (e.type == nullptr || v.type == e.type || e.type->is_abstract()) return v;
    return convert_value(v, e.type, t_, e.span);
  }

  std::optional<ConstValue> construct(const Expr& e, const std::vector<ConstValue>& args) {
    const Type* t = e.type;
    if (!(t->is_scalar() || t->kind == TypeKind::Vector)) invalid("this constructor is not an override expression", e.span);
    // One scalar argument to a vector constructor is repeated: `vec3<f32>(2)` gives the parts 2,
    // 2, 2.
    if (args.size() == 1 && args[0].parts.size() == 1 && t->kind == TypeKind::Vector) {
      ConstValue splat = convert_value(args[0], t->elem, t_, e.span);
      return ConstValue{t, std::vector<Scalar>(t->width, splat.parts[0])};
    }
    ConstValue r{t, {}};
    const Type* scalar = t->kind == TypeKind::Vector ? t->elem : t;
    // Otherwise the arguments are converted to the target's scalar type and their parts joined in
    // order: `vec3<f32>(vec2(1, 2), 3)` gives 1, 2, 3.
    for (const ConstValue& a : args) {
      ConstValue c = convert_value(a, t_.with_scalar(a.type, scalar), t_, e.span);
      r.parts.insert(r.parts.end(), c.parts.begin(), c.parts.end());
    }
    return r;
  }

  const Module& m_;
  TypeTable& t_;
  OverrideValues& values_;
};

// A pipeline constant as the override's type.
Scalar constant_as(const Global& o, double v) {
  Scalar s;
  s.kind = o.type->kind;
  const std::string what = "the constant for override '" + o.name + "'";
  // Infinity and NaN are refused before the switch, so the truncation and range tests below see
  // finite numbers.
  if (!std::isfinite(v)) invalid(what + " is not a finite number", o.span);
  switch (o.type->kind) {
    case TypeKind::Bool: s.i = v != 0.0 ? 1 : 0; break;
    case TypeKind::I32: {
      // Truncation comes before the range test, so for i32 the constant 3.9 becomes 3 and
      // 2147483647.5 still fits.
      const double t = std::trunc(v);
      if (t < -2147483648.0 || t > 2147483647.0) invalid(what + " does not fit in i32", o.span);
      s.i = static_cast<std::int64_t>(t);
      break;
    }
    case TypeKind::U32: {
      // Truncating first means -0.5 becomes zero and is accepted, while -1 is refused.
      const double t = std::trunc(v);
      if (t < 0.0 || t > 4294967295.0) invalid(what + " does not fit in u32", o.span);
      s.i = static_cast<std::int64_t>(t);
      break;
    }
    case TypeKind::F32:
      // The range is tested in double, because converting an out-of-range double to float first
      // would be undefined.
      if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) invalid(what + " does not fit in f32", o.span);
      s.f = static_cast<float>(v);
      break;
    case TypeKind::F16:
      if (std::fabs(v) > 65504.0) invalid(what + " does not fit in f16", o.span);
      s.f = v;
      break;
    default: invalid(what + " has no scalar type", o.span);
  }
  return s;
}

// Runs f and turns a CheckFailure into the error side of f's own return type, adding line and
// column from the module's source.
template <class F>
auto guarded(const Module& m, F f) -> decltype(f()) {
  try {
    return f();
  } catch (CheckFailure& failure) {
    locate(failure.d, m.source);
    return fw::unexpected(failure.d);
  }
}

}  // namespace

fw::Expected<OverrideValues, Diagnostic> resolve_overrides(const Module& m, const PipelineConstants& constants,
                                                           bool require_all) {
  return guarded(m, [&]() -> fw::Expected<OverrideValues, Diagnostic> {
    // One slot per global, not per override, so a global's index works directly; slots of other
    // globals stay empty.
    OverrideValues values(m.globals.size());
    for (const auto& [key, v] : constants) {
      std::uint32_t found = NONE;
      for (std::uint32_t i = 0; i < m.globals.size(); ++i) {
        const Global& g = m.globals[i];
        if (!g.is_override) continue;
        // An override with an id is matched by that number in decimal and not by its name; one
        // without an id is matched by name.
        if (g.override_id ? key == std::to_string(*g.override_id) : key == g.name) found = i;
      }
      if (found == NONE) {
        Diagnostic d;
        d.message = "pipeline constant '" + key + "' names no override of the module";
        return fw::unexpected(d);
      }
      // Stored before the Evaluator runs, so the initialiser of this override is never evaluated.
      values[found] = ConstValue{m.globals[found].type, {constant_as(m.globals[found], v)}};
    }
    Evaluator ev(m, values);
    for (std::uint32_t i = 0; i < m.globals.size(); ++i) {
      if (!m.globals[i].is_override) continue;
      // Computing one override also fills those its initialiser needs, so declarations may refer
      // to later ones. The loop then finds them already stored.
      ev.override_value(i);
      // With require_all false, an override without a value is left empty instead of failing.
      if (require_all && !values[i]) invalid("override '" + m.globals[i].name + "' has no value: it has no initialiser and the pipeline gives none", m.globals[i].span);
    }
    return values;
  });
}

namespace {

// Adds the overrides an expression names (not those of their initialisers).
void overrides_in(const Module& m, ExprId id, std::set<std::uint32_t>& out) {
  if (id == NONE) return;
  const Expr& e = m.exprs[id];
  if (e.kind == ExprKind::Ident && e.ref == RefKind::Override) out.insert(e.decl);
  for (ExprId a : e.args) overrides_in(m, a, out);
}

void overrides_in_type(const Module& m, const Type* t, std::set<std::uint32_t>& out) {
  // Follows nested arrays inwards and stops at the first type that is not an array:
  // `array<array<f32, A>, B>` yields B, then A.
  for (; t != nullptr; t = t->elem) {
    if (t->count_override != NONE) out.insert(t->count_override);
    if (t->count_expr != NONE) overrides_in(m, t->count_expr, out);
    if (t->kind != TypeKind::Array) break;
  }
}

// The first override without a value that `g`'s value waits on: itself when
// it has no initialiser, else one its initialiser names.
std::optional<std::uint32_t> missing_root(const Module& m, std::uint32_t g, const OverrideValues& values,
                                          std::set<std::uint32_t>& seen) {
  // seen stops a second visit to the same override, so the recursion ends even if initialisers
  // refer to each other.
  if (values[g] || !seen.insert(g).second) return std::nullopt;
  const Global& o = m.globals[g];
  if (o.init == NONE) return g;
  std::set<std::uint32_t> named;
  overrides_in(m, o.init, named);
  for (std::uint32_t n : named) {
    // With `override a: i32; override b = a + 1;` and no constants, asking about b returns a, the
    // declaration that needs a value.
    if (auto root = missing_root(m, n, values, seen)) return root;
  }
  return g;
}

}  // namespace

// Gathers overrides from three places: those the entry point uses directly, those that size its
// workgroup variables, and those in its workgroup_size. The set removes duplicates and returns the
// indices in ascending order.
std::vector<std::uint32_t> overrides_used(const Module& m, const Function& entry) {
  std::set<std::uint32_t> used;
  for (std::uint32_t g : entry.globals_used) {
    const Global& global = m.globals[g];
    if (global.is_override) {
      used.insert(g);
    } else if (global.space == AddressSpace::Workgroup) {
      overrides_in_type(m, global.type, used);
    }
  }
  for (ExprId size : entry.workgroup_size) overrides_in(m, size, used);
  return {used.begin(), used.end()};
}

fw::Expected<void, Diagnostic> require_entry_overrides(const Module& m, const Function& entry, const OverrideValues& values) {
  for (std::uint32_t g : overrides_used(m, entry)) {
    // Starts empty for each override, since a visit made on behalf of another one would make
    // missing_root return nullopt here.
    std::set<std::uint32_t> seen;
    const std::optional<std::uint32_t> root = missing_root(m, g, values, seen);
    if (!root) continue;
    const Global& o = m.globals[*root];
    Diagnostic d;
    d.kind = DiagnosticKind::Validation;
    d.message = "override '" + o.name + "' has no value: it has no initialiser and the pipeline gives none (entry point '" +
                entry.name + "')";
    d.has_span = true;
    d.span = o.span;
    locate(d, m.source);
    return fw::unexpected(d);
  }
  return {};
}

fw::Expected<std::optional<ConstValue>, Diagnostic> evaluate_override_expression(const Module& m, ExprId expr,
                                                                                const OverrideValues& values) {
  return guarded(m, [&]() -> fw::Expected<std::optional<ConstValue>, Diagnostic> {
    // Evaluation stores computed overrides, so it works on a copy and the caller's values stay
    // unchanged.
    OverrideValues scratch = values;
    Evaluator ev(m, scratch);
    return ev.eval(expr);
  });
}

fw::Expected<std::array<std::uint32_t, 3>, Diagnostic> workgroup_size(const Module& m, const Function& entry,
                                                                      const OverrideValues& values) {
  // Starts from the sizes held by the entry point; a dimension whose expression has no value yet,
  // or that has no expression, keeps that number.
  std::array<std::uint32_t, 3> size{entry.workgroup[0], entry.workgroup[1], entry.workgroup[2]};
  for (std::size_t k = 0; k < entry.workgroup_size.size() && k < 3; ++k) {
    auto v = evaluate_override_expression(m, entry.workgroup_size[k], values);
    // Two layers are tested: v itself is empty on an evaluation error, while *v is empty when an
    // override has no value.
    if (!v) return fw::unexpected(v.error());
    if (!*v) continue;
    const std::int64_t n = (*v)->parts[0].i;
    if (n < 1 || n > 0xFFFFFFFFll) {
      Diagnostic d;
      d.message = "workgroup size " + std::to_string(n) + " is not positive";
      return fw::unexpected(d);
    }
    size[k] = static_cast<std::uint32_t>(n);
  }
  return size;
}

}  // namespace kelvo::gpu_core::wgsl
