// Value constructors and conversions (vec3f(...), mat2x2<f16>(m),
// S(...), array(...)), and constant composites: the constructor call a
// constant matrix, array or structure stands for and its elements.

#include <algorithm>

#include "checker.hpp"

namespace kelvo::gpu_core::wgsl {

// Resolves an expression to the constructor call that holds its elements, by following constant
// names to their initialisers and indexing or member access down to the selected element. NONE
// means there is no such call: a reference, an unchecked expression, a non-constant name or a part
// that is not known. Matrices, arrays and structures are looked up this way because
// check_constructor stores no value for arrays and structures. The returned id can be an enclosing
// zero-value call, so its type is not always that of the expression asked about.
ExprId Checker::composite_constructor(ExprId id) const {
  const Expr& e = m_.exprs[id];
  if (e.is_ref || e.type == nullptr) return NONE;
  switch (e.kind) {
    case ExprKind::Ident:
      if (e.ref != RefKind::Const) return NONE;
      if (e.local_const) return fn_ ? composite_constructor(m_.functions[fn_->index].locals[e.decl].init) : NONE;
      return composite_constructor(m_.consts[e.decl].init);
    case ExprKind::Call: {
      const bool composite = e.type->kind == TypeKind::Matrix || e.type->kind == TypeKind::Array || e.type->kind == TypeKind::Struct;
      if (e.ref != RefKind::TypeCtor || !composite) return NONE;
      // Only a constant expression: every part known (nothing with effects is skipped).
      for (ExprId a : e.args) {
        // An argument counts as known if it has a value of its own or is itself a constant
        // composite, which is how nested arrays and structures pass. One unknown argument rejects
        // the whole call, even if the caller wants a different element.
        if (!m_.exprs[a].value && composite_constructor(a) == NONE) return NONE;
      }
      // A conversion of one matrix stands for it only when nothing changes.
      if (e.type->kind == TypeKind::Matrix && e.args.size() == 1) {
        // With the same type on both sides, the search goes on into the inner matrix. With
        // differing element types the inner arguments hold unconverted numbers, so handing out
        // that call would give elements of the wrong type.
        return m_.exprs[e.args[0]].type == e.type ? composite_constructor(e.args[0]) : NONE;
      }
      return id;
    }
    case ExprKind::Index: case ExprKind::Member: {
      const ExprId base = composite_constructor(e.args[0]);
      if (base == NONE) return NONE;
      // This test must come before the index is used, since a call without arguments has no
      // element to pick. The outer call is returned as it is, and composite_element_value makes a
      // zero of whatever element type its caller passes.
      if (m_.exprs[base].args.empty()) return base;  // every part of a zero value is zero
      std::int64_t k = e.member_index;
      if (e.kind == ExprKind::Index) {
        const auto& v = m_.exprs[e.args[1]].value;
        if (!v) return NONE;
        k = v->parts[0].i;
      }
      const ExprId element = composite_element(base, k);
      // The element must itself resolve to a constructor call. A scalar or vector element ends as
      // NONE here, and its value is read through composite_element_value instead.
      return element == NONE ? NONE : composite_constructor(element);
    }
    default: return NONE;
  }
}

// Gives the argument that supplies element k, or NONE if no single argument does. That is so for a
// negative or too large k, for a zero value, and for a matrix written as components: mat2x2 from 4
// scalars has 4 arguments but width 2, so column 1 is spread over two of them.
ExprId Checker::composite_element(ExprId ctor, std::int64_t k) const {
  const Expr& c = m_.exprs[ctor];
  if (k < 0 || c.args.empty()) return NONE;
  const Type* t = c.type;
  const bool one_per_element = t->kind != TypeKind::Matrix || c.args.size() == t->width;
  if (!one_per_element || static_cast<std::size_t>(k) >= c.args.size()) return NONE;
  return c.args[static_cast<std::size_t>(k)];
}

// Reads element k of a constant composite as a value, for scalar and vector elements only. The
// three forms of a constructor call are handled in turn: no arguments, matrix components, and one
// argument per element. The first two must be dealt with before composite_element, which answers
// NONE for both.
std::optional<ConstValue> Checker::composite_element_value(ExprId composite, std::int64_t k, const Type* elem) {
  const ExprId ctor = composite_constructor(composite);
  if (ctor == NONE || !(elem->is_scalar() || elem->kind == TypeKind::Vector)) return std::nullopt;
  const Expr& c = m_.exprs[ctor];
  if (c.args.empty()) {
    // A zero value.
    ConstValue v{elem, {}};
    const std::uint32_t n = elem->kind == TypeKind::Vector ? elem->width : 1;
    for (std::uint32_t i = 0; i < n; ++i) v.parts.push_back(Scalar{elem->scalar()->kind, 0, 0});
    return v;
  }
  if (c.type->kind == TypeKind::Matrix && c.args.size() == c.type->width * c.type->rows && c.args.size() != c.type->width) {
    // Components in column order.
    ConstValue v{elem, {}};
    for (std::uint32_t r = 0; r < c.type->rows; ++r) {
      // Here k is a column number, and each column takes rows consecutive arguments. For a mat3x2
      // built from 6 scalars, k = 1 reads arguments 2 and 3.
      const auto& part = m_.exprs[c.args[static_cast<std::size_t>(k) * c.type->rows + r]].value;
      if (!part) return std::nullopt;
      v.parts.push_back(part->parts[0]);
    }
    return v;
  }
  const ExprId element = composite_element(ctor, k);
  if (element == NONE) return std::nullopt;
  return m_.exprs[element].value;
}

// Checks one constructor call and, where the arguments are constant, folds scalars, vectors and
// matrices into a value. Arguments are checked first, since the choice of form below depends on
// their types. The code relies on invalid() not returning: later steps use argument counts and
// types that the earlier tests have established.
void Checker::check_constructor(ExprId id, const Type* type) {
  // The ids are copied, and e is bound only after the loop, so neither refers into the expression
  // list while check_expr works on the arguments.
  const std::vector<ExprId> args = m_.exprs[id].args;
  for (ExprId a : args) {
    check_expr(a);
    require_value(a);
  }
  Expr& e = m_.exprs[id];
  e.ref = RefKind::TypeCtor;
  e.type = type;
  if (!type->constructible()) invalid("type '" + type_name(type) + "' cannot be constructed", e.span);
  auto arg_type = [&](std::size_t k) { return m_.exprs[args[k]].type; };
  auto all_const = [&]() {
    return std::all_of(args.begin(), args.end(), [&](ExprId a) { return m_.exprs[a].value.has_value(); });
  };
  // The arguments' components one after another (a vector's, or a
  // matrix's in column order).
  auto concatenated = [&]() {
    ConstValue v{type, {}};
    for (ExprId a : args) {
      for (const Scalar& s : m_.exprs[a].value->parts) v.parts.push_back(s);
    }
    return v;
  };
  if (args.empty()) {
    // zero value
    if (type->is_scalar() || type->kind == TypeKind::Vector || type->kind == TypeKind::Matrix) {
      ConstValue v{type, {}};
      const std::uint32_t n = type->kind == TypeKind::Vector ? type->width : type->kind == TypeKind::Matrix ? type->width * type->rows : 1;
      for (std::uint32_t k = 0; k < n; ++k) v.parts.push_back(Scalar{type->scalar()->kind, 0, 0});
      m_.exprs[id].value = v;
    }
    return;
  }
  switch (type->kind) {
    case TypeKind::Bool: case TypeKind::I32: case TypeKind::U32: case TypeKind::F32: case TypeKind::F16: {
      if (args.size() != 1 || !arg_type(0)->is_scalar()) invalid("'" + type_name(type) + "' takes one scalar", e.span);
      // An abstract argument takes the target type directly if it may, so no intermediate type
      // limits its precision. Otherwise it first gets a concrete type and convert_value does the
      // explicit conversion, as in u32(1.5).
      if (arg_type(0)->is_abstract() && convertible(arg_type(0), type)) convert(args[0], type);
      else concretize(args[0]);
      if (m_.exprs[args[0]].value) m_.exprs[id].value = evaluate([&] { return convert_value(*m_.exprs[args[0]].value, type, t_, e.span); });
      return;
    }
    case TypeKind::Vector: {
      const Type* elem = type->elem;
      // A single vector is an explicit conversion, so vec3f(vec3i(1, 2, 3)) is allowed. The splat
      // and the piecewise form below accept only what convertible() allows.
      if (args.size() == 1 && arg_type(0)->kind == TypeKind::Vector) {
        if (arg_type(0)->width != type->width) invalid("cannot convert '" + type_name(arg_type(0)) + "' to '" + type_name(type) + "'", e.span);
        if (arg_type(0)->is_abstract() && convertible(arg_type(0), type)) convert(args[0], type);
        else concretize(args[0]);
        if (m_.exprs[args[0]].value) m_.exprs[id].value = evaluate([&] { return convert_value(*m_.exprs[args[0]].value, type, t_, e.span); });
        return;
      }
      if (args.size() == 1 && arg_type(0)->is_scalar()) {
        if (!convertible(arg_type(0), elem)) invalid("cannot splat '" + type_name(arg_type(0)) + "' to '" + type_name(type) + "'", e.span);
        convert(args[0], elem);
        if (m_.exprs[args[0]].value) {
          ConstValue v{type, {}};
          for (std::uint32_t k = 0; k < type->width; ++k) v.parts.push_back(m_.exprs[args[0]].value->parts[0]);
          m_.exprs[id].value = v;
        }
        return;
      }
      std::uint32_t n = 0;
      for (std::size_t k = 0; k < args.size(); ++k) {
        const Type* at = arg_type(k);
        // A vector argument keeps its width and changes only its element type: an abstract vec2
        // inside vec4f(...) becomes vec2<f32>.
        const Type* target = at->kind == TypeKind::Vector ? t_.vector(elem, at->width) : elem;
        if (!(at->is_scalar() || at->kind == TypeKind::Vector) || !convertible(at, target)) {
          invalid("cannot build '" + type_name(type) + "' from '" + type_name(at) + "'", m_.exprs[args[k]].span);
        }
        convert(args[k], target);
        n += at->kind == TypeKind::Vector ? at->width : 1;
      }
      // Components are counted, not arguments: vec4f(vec2f(), 1) has 2 + 1 = 3 and is rejected.
      if (n != type->width) invalid("'" + type_name(type) + "' needs " + std::to_string(type->width) + " components, not " + std::to_string(n), e.span);
      if (all_const()) m_.exprs[id].value = concatenated();
      return;
    }
    case TypeKind::Matrix: {
      if (args.size() == 1 && arg_type(0)->kind == TypeKind::Matrix) {
        if (arg_type(0)->width != type->width || arg_type(0)->rows != type->rows) invalid("matrix shapes differ", e.span);
        if (arg_type(0)->is_abstract()) convert(args[0], type);
        if (const auto& v = m_.exprs[args[0]].value) m_.exprs[id].value = evaluate([&] { return convert_value(*v, type, t_, m_.exprs[id].span); });
        return;
      }
      const Type* column = t_.vector(type->elem, type->rows);
      // A mat3x2 has width 3 and rows 2, so it takes either 3 vec2 columns or 6 scalars; other
      // counts are rejected.
      const bool columns = args.size() == type->width;
      const bool scalars = args.size() == type->width * type->rows;
      if (!columns && !scalars) invalid("'" + type_name(type) + "' takes its columns or all its components", e.span);
      for (ExprId a : args) {
        const Type* target = columns && !scalars ? column : type->elem;
        if (columns && scalars) target = m_.exprs[a].type->kind == TypeKind::Vector ? column : type->elem;
        if (!convertible(m_.exprs[a].type, target)) {
          invalid("cannot build '" + type_name(type) + "' from '" + type_name(m_.exprs[a].type) + "'", m_.exprs[a].span);
        }
        convert(a, target);
      }
      // Columns or components, in column order either way.
      if (all_const()) m_.exprs[id].value = concatenated();
      return;
    }
    // No value is stored for arrays or structures, even if all arguments are constant. The call
    // itself serves as the constant, and composite_constructor finds it again later.
    case TypeKind::Array: {
      if (args.size() != type->count) {
        invalid("'" + type_name(type) + "' needs " + std::to_string(type->count) + " elements, not " + std::to_string(args.size()), e.span);
      }
      for (ExprId a : args) convert(a, type->elem);
      return;
    }
    case TypeKind::Struct: {
      const auto& members = type->structure->members;
      if (args.size() != members.size()) {
        invalid("'" + type_name(type) + "' has " + std::to_string(members.size()) + " members, not " + std::to_string(args.size()), e.span);
      }
      for (std::size_t k = 0; k < args.size(); ++k) convert(args[k], members[k].type);
      return;
    }
    default: invalid("type '" + type_name(type) + "' cannot be constructed", e.span);
  }
}

}  // namespace kelvo::gpu_core::wgsl
