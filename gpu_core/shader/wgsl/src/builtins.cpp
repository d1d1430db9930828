// Built-in functions and inferred constructors (vec3(...), array(...)).

#include <algorithm>
#include <unordered_set>

#include "checker.hpp"

namespace kelvo::gpu_core::wgsl {

namespace {

// Types calls to built-in functions and constructors written without template arguments, and folds
// them to values when their arguments are constants. A call first passes the constructor forms,
// then has its arguments checked, and is then matched by name against one group of built-ins after
// another. Each group checks the argument count, converts the arguments in place and hands its
// result type to finish(), which records the type and the folded value; bitcast, frexp and modf
// record theirs themselves. Texture calls walk their arguments with a shared cursor, so the order
// of the helper calls there is the order of the arguments. The code relies on invalid() not
// returning: what follows a failed check uses what that check established.
std::uint32_t coord_dims(TextureDim d) {
  switch (d) {
    case TextureDim::D1: return 1;
    case TextureDim::D2: case TextureDim::D2Array: return 2;
    // A cube is addressed by a direction, hence three coordinates. The layer of an arrayed texture
    // is not counted here because it is an argument of its own.
    case TextureDim::D3: case TextureDim::Cube: case TextureDim::CubeArray: return 3;
  }
  return 2;
}
bool arrayed(TextureDim d) { return d == TextureDim::D2Array || d == TextureDim::CubeArray; }

}  // namespace

// Expects `id` to be a call whose callee is a name. On return the expression has its type and,
// where folding succeeded, its value. The order of the branches matters: constructors come first
// because they also apply outside functions, and the prefix tests (atomic, subgroup, quad,
// texture) end their families with exact names.
void Checker::check_builtin(ExprId id) {
  // Name, arguments and span are copied, so they stay usable while the checks below work on other
  // entries of m_.exprs.
  const std::string name = m_.exprs[id].name;
  const std::vector<ExprId> args = m_.exprs[id].args;
  const Span span = m_.exprs[id].span;
  // `ctor` holds the written type with its template arguments, so a call such as bitcast<u32>(x)
  // counts as templated and skips the inferred forms.
  const bool templated = m_.exprs[id].ctor != nullptr;

  // Constructors of predeclared types written without template arguments.
  const bool vec_inferred = !templated && name.size() == 4 && name.rfind("vec", 0) == 0 && name[3] >= '2' && name[3] <= '4';
  // Tests just the shape of the name. The two digits are checked further down, where mat9x2 is
  // refused as an unknown function. The shorthand mat2x2f has seven characters and goes to the
  // TYPE_NAMES branch instead.
  const bool mat_inferred = !templated && name.size() == 6 && name.rfind("mat", 0) == 0 && name[4] == 'x';
  if (vec_inferred || mat_inferred || (!templated && name == "array")) {
    for (ExprId a : args) {
      check_expr(a);
      require_value(a);
    }
    // vec3() is three abstract-int zeros, mat2x2() four abstract-float ones;
    // an array's element type cannot be guessed.
    if (args.empty() && name == "array") invalid("'array()' without a type needs elements", span);
    // With arguments, `s` starts null and the first argument sets it.
    const Type* s = args.empty() ? (vec_inferred ? t_.abstract_int() : t_.abstract_float()) : nullptr;
    for (ExprId a : args) {
      const Type* at = m_.exprs[a].type;
      // An array's element is the whole argument type, while vectors and matrices are built from
      // components: in vec3(v, 1) with v a vec2<f32>, the argument v contributes f32. A structure
      // has no scalar and is refused on the next line.
      const Type* as = name == "array" ? at : at->scalar();
      if (!as) invalid("cannot build '" + name + "' from '" + type_name(at) + "'", m_.exprs[a].span);
      s = s ? unify(s, as) : as;
      if (!s) invalid("the arguments of '" + name + "' have different types", span);
    }
    const Type* t = nullptr;
    // The length is the argument count. It cannot be 0 here, which matters because a count of 0
    // means a runtime-sized array.
    if (name == "array") t = t_.array(s, static_cast<std::uint32_t>(args.size()));
    else if (vec_inferred) t = t_.vector(s, static_cast<std::uint32_t>(name[3] - '0'));
    else {
      if (name[3] < '2' || name[3] > '4' || name[5] < '2' || name[5] > '4') invalid("unknown function '" + name + "'", span);
      // Matrices have float components, so mat2x2(1, 2, 3, 4) is treated as if its literals were
      // floats.
      if (s->kind == TypeKind::AbstractInt) s = t_.abstract_float();
      t = t_.matrix(s, static_cast<std::uint32_t>(name[3] - '0'), static_cast<std::uint32_t>(name[5] - '0'));
    }
    // A vector may stay abstract, so vec3(1, 2, 3) can still become a vec3<f32> where it is used.
    // Matrices and arrays settle now: array(1, 2) becomes array<i32, 2>.
    if (t->is_abstract() && !(t->is_scalar() || t->kind == TypeKind::Vector)) t = concrete_of(t);
    for (ExprId a : args) m_.exprs[a].type = m_.exprs[a].type;  // checked above
    m_.exprs[id].args = args;
    check_constructor(id, t);
    return;
  }
  // The views point at string literals, which live as long as the program, so the static set owns
  // no text.
  static const std::unordered_set<std::string_view> TYPE_NAMES = {
      "bool", "i32", "u32", "f32", "f16", "vec2f", "vec3f", "vec4f", "vec2i", "vec3i", "vec4i", "vec2u", "vec3u", "vec4u",
      "vec2h", "vec3h", "vec4h", "mat2x2f", "mat2x3f", "mat2x4f", "mat3x2f", "mat3x3f", "mat3x4f", "mat4x2f", "mat4x3f",
      "mat4x4f", "mat2x2h", "mat2x3h", "mat2x4h", "mat3x2h", "mat3x3h", "mat3x4h", "mat4x2h", "mat4x3h", "mat4x4h"};
  if (!templated && TYPE_NAMES.count(name) != 0) {
    // The shorthand is wrapped in a TypeExpr so that it resolves by the same route as a type
    // written in the source. The arguments go to check_constructor without having been checked
    // here.
    TypeExpr te;
    te.name = name;
    te.span = span;
    check_constructor(id, resolve_type(te));
    return;
  }

  // Must run before any of the helpers below, which read the arguments' types and values.
  for (ExprId a : args) {
    check_expr(a);
    require_value(a);
  }
  // Reads the type afresh on each call, because convert() and concretize() change it in place.
  // After such a step T(k) is the new type, while a pointer saved earlier still names the old one.
  auto T = [&](std::size_t k) { return m_.exprs[args[k]].type; };
  auto arity = [&](std::size_t lo, std::size_t hi) {
    if (args.size() < lo || args.size() > hi) {
      invalid("'" + name + "' takes " + std::to_string(lo) + (hi != lo ? " to " + std::to_string(hi) : "") +
                  " arguments, not " + std::to_string(args.size()),
              span);
    }
  };
  // True for an empty argument list as well, which is why finish() also tests that there are
  // arguments.
  auto all_const = [&]() {
    return std::all_of(args.begin(), args.end(), [&](ExprId a) { return m_.exprs[a].value.has_value(); });
  };
  // `k` counts from 0 and the message from 1.
  auto bad = [&](std::size_t k) {
    invalid("'" + name + "' cannot take '" + type_name(T(k)) + "' as argument " + std::to_string(k + 1),
            m_.exprs[args[k]].span);
  };
  // Tests before converting, so the message names the type the argument had. Afterwards T(k) has
  // been converted to `t`.
  auto want = [&](std::size_t k, const Type* t) {
    if (!convertible(T(k), t)) bad(k);
    convert(args[k], t);
  };
  // Accepts either signedness, and gives an unsuffixed literal its concrete type, since the
  // callers do not prescribe one.
  auto want_int = [&](std::size_t k) {
    if (!T(k)->is_integer_scalar()) bad(k);
    concretize(args[k]);
  };
  // The common type of arguments [from, to); abstract only when every one is constant.
  auto common = [&](std::size_t from, std::size_t to) -> const Type* {
    // Unifies from left to right: in clamp(x, 0, 1) with x an f32, both literals become f32. The
    // range must not be empty, or `c` would still be null below; callers check the arity first.
    const Type* c = nullptr;
    for (std::size_t k = from; k < to; ++k) {
      c = c ? unify(c, T(k)) : T(k);
      if (!c) invalid("the arguments of '" + name + "' have different types", span);
    }
    // all_const() looks at every argument of the call, not just the range. In select(1, 2, cond)
    // with a run-time cond, the literals therefore become i32 although both are constants.
    if (c->is_abstract() && !all_const()) c = concrete_of(c);
    for (std::size_t k = from; k < to; ++k) convert(args[k], c);
    return c;
  };
  auto is_float = [](const Type* t) {
    const Type* s = t->scalar();
    // The shape test is needed because scalar() also answers for matrices and atomics, which these
    // built-ins do not take.
    return s && s->is_float_scalar() && (t->is_scalar() || t->kind == TypeKind::Vector);
  };
  auto is_int = [](const Type* t) {
    const Type* s = t->scalar();
    return s && s->is_integer_scalar() && (t->is_scalar() || t->kind == TypeKind::Vector);
  };
  auto is_num = [](const Type* t) {
    const Type* s = t->scalar();
    return s && s->is_numeric_scalar() && (t->is_scalar() || t->kind == TypeKind::Vector);
  };
  // The common exit of nearly every branch. Call it after the arguments have been converted, since
  // folding reads their values as they then stand.
  auto finish = [&](const Type* result) {
    Expr& e = m_.exprs[id];
    e.ref = RefKind::Builtin;
    e.type = result;
    // Without the test for arguments, a call such as workgroupBarrier() would count as constant
    // and be folded.
    if (all_const() && !args.empty()) {
      std::vector<const ConstValue*> vals;
      for (ExprId a : args) vals.push_back(&*m_.exprs[a].value);
      e.value = evaluate([&] { return fold_builtin(t_, name, vals, result, span); });
    }
    // An abstract type makes sense just for a value known now, so the arguments and the result
    // move to concrete types together.
    if (!e.value && result->is_abstract()) {
      // not foldable: do the work in the default concrete type
      for (ExprId a : args) concretize(a);
      e.type = concrete_of(result);
    }
  };
  // Checks no more than that the argument is a pointer; address space, element and access are left
  // to the caller.
  auto pointer_arg = [&](std::size_t k) -> const Type* {
    const Type* t = T(k);
    if (t->kind != TypeKind::Pointer) invalid("'" + name + "' needs a pointer as argument " + std::to_string(k + 1), m_.exprs[args[k]].span);
    return t;
  };
  // Marks the enclosing function and refuses nothing itself. fn_ is null outside functions, where
  // there is nothing to mark.
  auto fragment_only = [&]() {
    if (fn_) fn_->fragment_only = true;
  };
  auto compute_only = [&]() {
    if (fn_) fn_->compute_only = true;
  };
  // Without an enclosing function the call must be computable during translation, so barriers,
  // texture reads and the like stop here. Constructors have already returned above.
  if (!fn_ && !is_const_builtin(name)) invalid("'" + name + "' cannot be used in a constant expression here", span);

  if (templated && name == "bitcast") {
    arity(1, 1);
    const auto& te = *m_.exprs[id].ctor;
    if (te.args.size() != 1 || !te.args[0].type) invalid("bitcast takes one type", span);
    const Type* to = resolve_type(*te.args[0].type);
    // Must come before the size comparison, because an abstract literal has no size in memory.
    // bitcast<u32>(1) thus reinterprets an i32.
    concretize(args[0]);
    const Type* from = T(0);
    // Shapes may differ as long as the byte counts agree: vec2<f16> and u32 both take 4 bytes. The
    // is_num tests keep out bool, matrices and structures.
    if (!is_num(to) || !is_num(from) || size_of(to) != size_of(from)) {
      invalid("cannot bitcast '" + type_name(from) + "' to '" + type_name(to) + "'", span);
    }
    Expr& e = m_.exprs[id];
    e.ref = RefKind::Builtin;
    e.type = to;
    if (const auto& v = m_.exprs[args[0]].value) {
      e.value = evaluate([&] { return fold_builtin(t_, "bitcast", {&*v}, to, span); });
    }
    return;
  }
  // bitcast was the one function that takes template arguments, so everything below can go by name
  // alone.
  if (templated) invalid("'" + name + "' is not a function", span);

  if (one_of(name, {"acos", "acosh", "asin", "asinh", "atan", "atanh", "ceil", "cos", "cosh", "degrees", "exp", "exp2",
                "floor", "fract", "inverseSqrt", "log", "log2", "radians", "round", "sin", "sinh", "sqrt", "tan", "tanh",
                "trunc", "saturate", "quantizeToF16"})) {
    arity(1, 1);
    if (name == "quantizeToF16") {  // f32 only
      // The target has the argument's own shape with f32 components, so an f16 argument is refused
      // while a float literal converts.
      want(0, T(0)->kind == TypeKind::Vector ? t_.vector(t_.f32(), T(0)->width) : t_.f32());
      if (T(0)->scalar() != t_.f32()) bad(0);
      return finish(T(0));
    }
    const Type* c = common(0, 1);
    // Lets sqrt(4) work by reading 4 as an abstract float. A concrete integer such as 4i is left
    // alone and refused by the next check.
    if (c->is_abstract() && is_int(c)) convert(args[0], t_.with_scalar(c, t_.abstract_float()));
    if (!is_float(T(0))) bad(0);
    return finish(T(0));
  }
  if (one_of(name, {"frexp", "modf"})) {
    // Results are structures WGSL names but a program cannot spell:
    // {fract, exp} and {fract, whole}, per scalar type and vector size.
    arity(1, 1);
    concretize(args[0]);
    const Type* t = T(0);
    if (!is_float(t)) bad(0);
    const bool frexp = name == "frexp";
    const bool vec = t->kind == TypeKind::Vector;
    // modf returns two floats of the argument's type; frexp pairs the fraction with an i32
    // exponent of the same width.
    const Type* second = !frexp ? t : vec ? t_.vector(t_.i32(), t->width) : t_.i32();
    // Gives for example __frexp_result_vec2_f32 or __modf_result_f32. The name is also the cache
    // key, so it has to tell apart every scalar type and width.
    const std::string struct_name =
        "__" + name + "_result_" + (vec ? "vec" + std::to_string(t->width) + "_" : "") + type_name(t->scalar());
    // Each structure() call makes a new type and types are compared by pointer, so the result type
    // is made once and reused. Otherwise the results of two modf calls on f32 would have different
    // types.
    const Type*& slot = result_structs_[struct_name];
    if (!slot) {
      auto info = std::make_unique<StructInfo>();
      info->name = struct_name;
      // For frexp on vec3<f32> the fraction takes 12 bytes and the exponent is aligned to 16, so
      // it sits at offset 16. It ends at 28, and the structure's size rounds up to 32.
      const std::uint32_t second_offset = round_up(align_of(second), size_of(t));
      info->members.push_back(StructMember{"fract", t, 0, size_of(t), align_of(t), {}, {}, {}, false, {}});
      info->members.push_back(StructMember{frexp ? "exp" : "whole", second, second_offset, size_of(second), align_of(second), {}, {}, {}, false, {}});
      info->align = std::max(align_of(t), align_of(second));
      info->size = round_up(info->align, second_offset + size_of(second));
      slot = t_.structure(std::move(info));
    }
    Expr& e = m_.exprs[id];
    e.ref = RefKind::Builtin;
    e.type = slot;
    if (const auto& v = m_.exprs[args[0]].value) e.value = evaluate([&] { return fold_builtin(t_, name, {&*v}, slot, span); });
    return;
  }
  if (one_of(name, {"dpdx", "dpdxCoarse", "dpdxFine", "dpdy", "dpdyCoarse", "dpdyFine", "fwidth", "fwidthCoarse", "fwidthFine"})) {
    arity(1, 1);
    concretize(args[0]);
    // is_float() alone would admit f16, while derivatives are limited to f32 and its vectors.
    if (T(0)->scalar() != t_.f32() || !is_float(T(0))) bad(0);
    // Derivatives compare neighbouring fragments, so they have a meaning in fragment shaders
    // alone.
    fragment_only();
    return finish(T(0));
  }
  if (one_of(name, {"abs", "sign"})) {
    arity(1, 1);
    const Type* c = common(0, 1);
    // sign takes signed integers and floats but not u32.
    if (!is_num(c) || (name == "sign" && c->scalar() == t_.u32())) bad(0);
    return finish(c);
  }
  if (one_of(name, {"countOneBits", "countLeadingZeros", "countTrailingZeros", "firstLeadingBit", "firstTrailingBit",
                "reverseBits"})) {
    arity(1, 1);
    // The result depends on the bit width, so a literal is fixed first: countLeadingZeros(1)
    // counts in a 32-bit i32 and gives 31.
    concretize(args[0]);
    if (!is_int(T(0))) bad(0);
    return finish(T(0));
  }
  if (one_of(name, {"atan2", "pow", "step", "min", "max"})) {
    arity(2, 2);
    const Type* c = common(0, 2);
    if (!(one_of(name, {"min", "max"}) ? is_num(c) : is_float(c))) bad(0);
    if (!one_of(name, {"min", "max"}) && c->scalar()->kind == TypeKind::AbstractInt) {
      c = t_.with_scalar(c, t_.abstract_float());
      convert(args[0], c);
      convert(args[1], c);
    }
    return finish(c);
  }
  if (one_of(name, {"clamp", "smoothstep", "fma"})) {
    arity(3, 3);
    const Type* c = common(0, 3);
    if (!(name == "clamp" ? is_num(c) : is_float(c))) bad(0);
    return finish(c);
  }
  if (name == "mix") {
    arity(3, 3);
    // The form with one blend factor for a whole vector. It is handled apart because unifying all
    // three arguments would mix a vector with a scalar.
    if (T(0)->kind == TypeKind::Vector && T(2)->is_scalar()) {
      const Type* c = common(0, 2);
      if (!is_float(c)) bad(0);
      // The vectors are made concrete before the factor is converted, so that it takes their final
      // component type. `c` may still be abstract, hence the types are read again from the
      // arguments.
      concretize(args[0]);
      concretize(args[1]);
      want(2, m_.exprs[args[0]].type->elem);
      return finish(m_.exprs[args[0]].type);
    }
    const Type* c = common(0, 3);
    if (!is_float(c)) bad(0);
    return finish(c);
  }
  if (name == "dot") {
    arity(2, 2);
    const Type* c = common(0, 2);
    if (c->kind != TypeKind::Vector || !is_num(c)) bad(0);
    return finish(c->elem);
  }
  if (name == "cross") {
    arity(2, 2);
    const Type* c = common(0, 2);
    if (c->kind != TypeKind::Vector || c->width != 3 || !is_float(c)) bad(0);
    return finish(c);
  }
  if (one_of(name, {"length", "normalize"})) {
    arity(1, 1);
    const Type* c = common(0, 1);
    if (!is_float(c) || (name == "normalize" && c->kind != TypeKind::Vector)) bad(0);
    // For a scalar argument scalar() is the type itself, so length of an f32 is again an f32.
    return finish(name == "length" ? c->scalar() : c);
  }
  if (one_of(name, {"distance", "reflect"})) {
    arity(2, 2);
    const Type* c = common(0, 2);
    if (!is_float(c) || (name == "reflect" && c->kind != TypeKind::Vector)) bad(0);
    return finish(name == "distance" ? c->scalar() : c);
  }
  if (name == "faceForward") {
    arity(3, 3);
    const Type* c = common(0, 3);
    if (!is_float(c) || c->kind != TypeKind::Vector) bad(0);
    return finish(c);
  }
  if (name == "refract") {
    arity(3, 3);
    const Type* c = common(0, 2);
    if (!is_float(c) || c->kind != TypeKind::Vector) bad(0);
    concretize(args[0]);
    concretize(args[1]);
    // The third argument is a scalar of the vectors' component type, so the vectors must be
    // concrete by now, as in mix.
    want(2, m_.exprs[args[0]].type->elem);
    return finish(m_.exprs[args[0]].type);
  }
  if (one_of(name, {"determinant", "transpose"})) {
    arity(1, 1);
    concretize(args[0]);
    const Type* t = T(0);
    if (t->kind != TypeKind::Matrix || (name == "determinant" && t->width != t->rows)) bad(0);
    // matrix() takes columns and then rows, and `width` is the column count. Passing them swapped
    // turns a mat2x3 into a mat3x2.
    return finish(name == "determinant" ? t->elem : t_.matrix(t->elem, t->rows, t->width));
  }
  if (name == "select") {
    arity(3, 3);
    const Type* c = common(0, 2);
    const Type* cond = T(2);
    if (!(c->is_scalar() || c->kind == TypeKind::Vector)) bad(0);
    // One bool picks a whole operand; a vector of bools picks per component and must have the
    // operands' width. Comparing pointers is enough because these types are interned.
    const bool ok = cond == t_.boolean() ||
                    (c->kind == TypeKind::Vector && cond == t_.vector(t_.boolean(), c->width));
    if (!ok) bad(2);
    return finish(c);
  }
  if (one_of(name, {"all", "any"})) {
    arity(1, 1);
    if (T(0) != t_.boolean() && !(T(0)->kind == TypeKind::Vector && T(0)->elem == t_.boolean())) bad(0);
    return finish(t_.boolean());
  }
  if (name == "extractBits") {
    arity(3, 3);
    concretize(args[0]);
    if (!is_int(T(0))) bad(0);
    // Offset and count are u32 whatever the signedness of the value, so a literal converts but an
    // i32 variable is refused.
    want(1, t_.u32());
    want(2, t_.u32());
    return finish(T(0));
  }
  if (name == "insertBits") {
    arity(4, 4);
    const Type* c = common(0, 2);
    concretize(args[0]);
    concretize(args[1]);
    if (!is_int(c)) bad(0);
    want(2, t_.u32());
    want(3, t_.u32());
    return finish(T(0));
  }
  if (name == "ldexp") {
    // An abstract fraction takes an abstract exponent; a concrete one an i32.
    arity(2, 2);
    // The computation stays abstract when both arguments are abstract constants. Otherwise both
    // become concrete: in ldexp(1.5, e) with e an i32 variable, 1.5 becomes f32.
    if (!T(0)->is_abstract() || !T(1)->is_abstract() || !all_const()) {
      concretize(args[0]);
      concretize(args[1]);
    } else if (is_float(T(0)) || is_int(T(0))) {
      convert(args[0], t_.with_scalar(T(0), t_.abstract_float()));
    }
    const Type* e = T(1)->scalar();
    if (!is_float(T(0)) || !is_int(T(1)) || (e != t_.i32() && e != t_.abstract_int())) bad(1);
    // Both must be scalars or both vectors of one size. Scalars have width 0, so the width
    // comparison does not disturb them.
    if ((T(0)->kind == TypeKind::Vector) != (T(1)->kind == TypeKind::Vector) || T(0)->width != T(1)->width) bad(1);
    return finish(T(0));
  }
  if (name == "arrayLength") {
    arity(1, 1);
    const Type* p = pointer_arg(0);
    // A count of 0 marks a runtime-sized array. Fixed and override-sized arrays carry a count of
    // at least 1 and are refused.
    if (p->elem->kind != TypeKind::Array || p->elem->count != 0 || p->space != AddressSpace::Storage) bad(0);
    return finish(t_.u32());
  }
  if (name.rfind("atomic", 0) == 0) {
    const bool store = name == "atomicStore";
    const bool load = name == "atomicLoad";
    const bool cmpxchg = name == "atomicCompareExchangeWeak";
    if (!load && !store && !cmpxchg &&
        !one_of(name, {"atomicAdd", "atomicSub", "atomicMax", "atomicMin", "atomicAnd", "atomicOr", "atomicXor", "atomicExchange"})) {
      invalid("unknown function '" + name + "'", span);
    }
    // A load takes the pointer alone, a compare-exchange the pointer, the expected and the new
    // value, and the others the pointer and one value.
    arity(load ? 1 : cmpxchg ? 3 : 2, load ? 1 : cmpxchg ? 3 : 2);
    const Type* p = pointer_arg(0);
    // Applies to atomicLoad too: even a plain read needs a read_write pointer.
    if (p->elem->kind != TypeKind::Atomic || p->access != Access::ReadWrite) bad(0);
    const Type* v = p->elem->elem;
    for (std::size_t k = 1; k < args.size(); ++k) want(k, v);
    if (cmpxchg) {
      // Cached per component type for the same reason as the frexp results, so that equal calls
      // share one structure type.
      const Type*& slot = v == t_.i32() ? atomic_cmpxchg_i32_ : atomic_cmpxchg_u32_;
      if (!slot) {
        auto info = std::make_unique<StructInfo>();
        info->name = v == t_.i32() ? "__atomic_compare_exchange_result_i32" : "__atomic_compare_exchange_result_u32";
        info->members.push_back(StructMember{"old_value", v, 0, 4, 4, {}, {}, {}, false, {}});
        // The bool is given 4 bytes at offset 4, after the 4-byte old value, which makes the 8
        // bytes set below.
        info->members.push_back(StructMember{"exchanged", t_.boolean(), 4, 4, 4, {}, {}, {}, false, {}});
        info->size = 8;
        info->align = 4;
        slot = t_.structure(std::move(info));
      }
      return finish(slot);
    }
    return finish(store ? t_.void_type() : v);
  }
  if (one_of(name, {"workgroupBarrier", "storageBarrier", "textureBarrier"})) {
    arity(0, 0);
    compute_only();
    return finish(t_.void_type());
  }
  if (name == "workgroupUniformLoad") {
    arity(1, 1);
    const Type* p = pointer_arg(0);
    // A workgroup value, or an atomic whose value every invocation reads alike.
    if (p->space != AddressSpace::Workgroup || !(p->elem->constructible() || p->elem->kind == TypeKind::Atomic)) bad(0);
    compute_only();
    // For an atomic the result is the plain value inside it, as the atomic type itself cannot be
    // held as a value.
    return finish(p->elem->kind == TypeKind::Atomic ? p->elem->elem : p->elem);
  }
  // One row per function. Packing turns a vector of f32 into a u32, unpacking the reverse, and the
  // width that is 0 tells which side is the u32.
  struct Pack {
    const char* name;
    int arg_width;  // 0: u32 argument (unpack)
    int result_width;
  };
  static constexpr Pack PACKS[] = {{"pack4x8snorm", 4, 0},   {"pack4x8unorm", 4, 0},   {"pack2x16snorm", 2, 0},
                                   {"pack2x16unorm", 2, 0},  {"pack2x16float", 2, 0},  {"unpack4x8snorm", 0, 4},
                                   {"unpack4x8unorm", 0, 4}, {"unpack2x16snorm", 0, 2}, {"unpack2x16unorm", 0, 2},
                                   {"unpack2x16float", 0, 2}};
  for (const Pack& p : PACKS) {
    // Compares contents, since `name` is a std::string. When no row matches, the call falls
    // through to the tests below.
    if (name != p.name) continue;
    arity(1, 1);
    if (p.arg_width != 0) {
      want(0, t_.vector(t_.f32(), static_cast<std::uint32_t>(p.arg_width)));
      return finish(t_.u32());
    }
    want(0, t_.u32());
    return finish(t_.vector(t_.f32(), static_cast<std::uint32_t>(p.result_width)));
  }
  // Four 8-bit integers packed in a u32 (packed_4x8_integer_dot_product).
  if (one_of(name, {"pack4xI8", "pack4xI8Clamp"})) {
    arity(1, 1);
    want(0, t_.vector(t_.i32(), 4));
    return finish(t_.u32());
  }
  if (one_of(name, {"pack4xU8", "pack4xU8Clamp"})) {
    arity(1, 1);
    want(0, t_.vector(t_.u32(), 4));
    return finish(t_.u32());
  }
  if (one_of(name, {"unpack4xI8", "unpack4xU8"})) {
    arity(1, 1);
    want(0, t_.u32());
    return finish(t_.vector(name == "unpack4xI8" ? t_.i32() : t_.u32(), 4));
  }
  if (one_of(name, {"dot4I8Packed", "dot4U8Packed"})) {
    arity(2, 2);
    want(0, t_.u32());
    want(1, t_.u32());
    // Both take their operands as packed u32 words; signedness shows in the function name and in
    // the result.
    return finish(name == "dot4I8Packed" ? t_.i32() : t_.u32());
  }
  if (name.rfind("subgroup", 0) == 0 || name.rfind("quad", 0) == 0) {
    // Tested before the name, so without the enable even a misspelt subgroup function reports the
    // missing enable.
    if (std::find(m_.enables.begin(), m_.enables.end(), "subgroups") == m_.enables.end()) {
      invalid("'" + name + "' needs 'enable subgroups;'", span);
    }
    if (name == "subgroupElect") {
      arity(0, 0);
      return finish(t_.boolean());
    }
    if (one_of(name, {"subgroupAll", "subgroupAny"})) {
      arity(1, 1);
      want(0, t_.boolean());
      return finish(t_.boolean());
    }
    if (name == "subgroupBallot") {
      arity(1, 1);
      want(0, t_.boolean());
      return finish(t_.vector(t_.u32(), 4));
    }
    if (one_of(name, {"subgroupBroadcast", "subgroupShuffle", "quadBroadcast"})) {
      arity(2, 2);
      concretize(args[0]);
      if (!is_num(T(0))) bad(0);
      want_int(1);
      // Broadcasts need a lane known now, while subgroupShuffle may take one at run time. This
      // also has to precede the next check, which reads the constant's value.
      if (name != "subgroupShuffle" && !m_.exprs[args[1]].value) invalid("the lane of " + name + " must be a constant", span);
      if (name == "quadBroadcast" && (m_.exprs[args[1]].value->parts[0].i < 0 || m_.exprs[args[1]].value->parts[0].i > 3)) {
        invalid("the lane of quadBroadcast is 0 to 3", m_.exprs[args[1]].span);
      }
      return finish(T(0));
    }
    if (one_of(name, {"subgroupShuffleXor", "subgroupShuffleUp", "subgroupShuffleDown"})) {
      arity(2, 2);
      concretize(args[0]);
      if (!is_num(T(0))) bad(0);
      want(1, t_.u32());
      return finish(T(0));
    }
    if (one_of(name, {"quadSwapX", "quadSwapY", "quadSwapDiagonal"})) {
      arity(1, 1);
      concretize(args[0]);
      if (!is_num(T(0))) bad(0);
      return finish(T(0));
    }
    if (one_of(name, {"subgroupAdd", "subgroupMul", "subgroupMax", "subgroupMin", "subgroupAnd", "subgroupOr", "subgroupXor",
                  "subgroupExclusiveAdd", "subgroupInclusiveAdd", "subgroupExclusiveMul", "subgroupInclusiveMul",
                  "subgroupBroadcastFirst"})) {
      arity(1, 1);
      concretize(args[0]);
      // The bitwise reductions need integers; the arithmetic ones and subgroupBroadcastFirst
      // accept floats as well.
      if (!is_num(T(0)) || (one_of(name, {"subgroupAnd", "subgroupOr", "subgroupXor"}) && !is_int(T(0)))) bad(0);
      return finish(T(0));
    }
    invalid("unknown function '" + name + "'", span);
  }
  if (name.rfind("texture", 0) == 0) {
    // textureGather takes its component first for non-depth textures.
    std::size_t k = 0;
    std::optional<std::size_t> gather_component;
    // A first argument that is not a texture is taken to be the component, which moves the texture
    // to the second place.
    if (name == "textureGather" && !args.empty() && T(0)->kind != TypeKind::Texture) {
      gather_component = 0;
      want_int(0);
      // The component selects one of a texel's four channels. The test for a value comes first
      // because the range tests read it.
      if (!m_.exprs[args[0]].value || m_.exprs[args[0]].value->parts[0].i < 0 || m_.exprs[args[0]].value->parts[0].i > 3) {
        invalid("the gather component must be a constant from 0 to 3", m_.exprs[args[0]].span);
      }
      k = 1;
    }
    if (k >= args.size() || T(k)->kind != TypeKind::Texture) {
      invalid("'" + name + "' needs a texture as argument " + std::to_string(k + 1), span);
    }
    // From here `k` is the next argument to consume, and each helper below moves it on.
    const Type* tex = T(k++);
    const std::uint32_t dims = coord_dims(tex->dim);
    const bool depth = tex->tex_class == TextureClass::Depth || tex->tex_class == TextureClass::DepthMultisampled;
    const bool storage = tex->tex_class == TextureClass::Storage;
    // A multisampled depth texture sets both `depth` and `ms`.
    const bool ms = tex->tex_class == TextureClass::Multisampled || tex->tex_class == TextureClass::DepthMultisampled;
    // One component is a scalar, as vectors start at two.
    auto vec = [&](const Type* s, std::uint32_t n) { return n == 1 ? s : t_.vector(s, n); };
    // Returns the index of the argument and steps past it. `what` names the missing argument in
    // the message.
    auto next = [&](const char* what) -> std::size_t {
      if (k >= args.size()) invalid("'" + name + "' is missing its " + std::string(what), span);
      return k++;
    };
    auto int_coords = [&](std::uint32_t n) {
      const std::size_t c = next("coordinates");
      concretize(args[c]);
      const Type* t = T(c);
      if (!is_int(t) || (n == 1 ? !t->is_scalar() : (t->kind != TypeKind::Vector || t->width != n))) bad(c);
    };
    auto array_index = [&]() {
      // Consumes nothing for textures without layers, so callers can call it for every texture.
      if (!arrayed(tex->dim)) return;
      want_int(next("array index"));
    };
    auto sampler = [&](bool comparison) {
      const std::size_t s = next("sampler");
      // The kinds are not interchangeable: a comparison sampler is refused where a plain one is
      // needed, and the reverse.
      if (T(s)->kind != TypeKind::Sampler || T(s)->comparison != comparison) bad(s);
    };
    auto float_coords = [&]() {
      const std::size_t c = next("coordinates");
      want(c, vec(t_.f32(), dims));
    };
    auto offset = [&]() {
      // The offset is optional and takes whatever argument is left, so it must come last, right
      // before done().
      if (k >= args.size()) return;
      if (tex->dim == TextureDim::Cube || tex->dim == TextureDim::CubeArray) bad(k);
      const std::size_t o = k++;
      want(o, vec(t_.i32(), tex->dim == TextureDim::D3 ? 3 : 2));
      if (!m_.exprs[args[o]].value) invalid("texture offsets must be constants", m_.exprs[args[o]].span);
    };
    auto done = [&]() {
      // `k` is at most the argument count, so when they differ it is the index of the first
      // surplus argument, which the message points at.
      if (k != args.size()) invalid("'" + name + "' takes fewer arguments", m_.exprs[args[k]].span);
    };
    const Type* texel = vec(tex->elem, 4);
    if (name == "textureDimensions") {
      if (k < args.size()) {
        // Multisampled and storage textures have a single mip level, so they accept no level
        // argument.
        if (ms || storage) bad(k);
        want_int(k++);
      }
      done();
      // A cube reports the width and height of a face, two numbers, although it is addressed with
      // three. A 3D texture gives a vec3<u32> and a 1D texture a plain u32.
      return finish(vec(t_.u32(), tex->dim == TextureDim::Cube || tex->dim == TextureDim::CubeArray ? 2 : dims));
    }
    if (one_of(name, {"textureNumLayers", "textureNumLevels", "textureNumSamples"})) {
      done();
      if (name == "textureNumLayers" && !arrayed(tex->dim)) bad(0);
      if (name == "textureNumLevels" && (ms || storage)) bad(0);
      if (name == "textureNumSamples" && !ms) bad(0);
      return finish(t_.u32());
    }
    if (name == "textureLoad") {
      if (storage && tex->access == Access::Write) invalid("cannot load from a write-only storage texture", span);
      int_coords(dims);
      array_index();
      // The last argument depends on the class: a sample index for multisampled textures, a mip
      // level for the other readable ones and nothing for storage textures.
      if (!storage) want_int(next(ms ? "sample index" : "level"));
      done();
      return finish(depth ? t_.f32() : texel);
    }
    if (name == "textureStore") {
      if (!storage || tex->access == Access::Read) invalid("textureStore needs a writable storage texture", span);
      int_coords(dims);
      array_index();
      want(next("value"), texel);
      done();
      return finish(t_.void_type());
    }
    // Sizes, loads and stores have returned above. What remains needs a sampler, so the branches
    // below deal just with sampled and depth textures.
    if (storage || ms) invalid("'" + name + "' cannot sample '" + type_name(tex) + "'", span);
    if (name == "textureSample" || name == "textureSampleBias") {
      if (!depth && tex->elem != t_.f32()) invalid("only f32 textures can be filtered", span);
      sampler(false);
      float_coords();
      array_index();
      if (name == "textureSampleBias") want(next("bias"), t_.f32());
      offset();
      done();
      // The mip level comes from implicit derivatives of the coordinates, which exist in fragment
      // shaders. textureSampleLevel names its level and carries no such mark.
      fragment_only();
      return finish(depth ? t_.f32() : texel);
    }
    if (name == "textureSampleLevel") {
      sampler(false);
      float_coords();
      array_index();
      // Depth textures take an integer level; the others take an f32, which may lie between two
      // levels.
      if (depth) want_int(next("level"));
      else want(next("level"), t_.f32());
      offset();
      done();
      return finish(depth ? t_.f32() : texel);
    }
    if (name == "textureSampleGrad") {
      if (depth) bad(0);
      sampler(false);
      float_coords();
      array_index();
      // The gradients have as many components as the coordinates: a vec2 for 2D, a vec3 for 3D and
      // cube textures.
      want(next("ddx"), vec(t_.f32(), dims));
      want(next("ddy"), vec(t_.f32(), dims));
      offset();
      done();
      return finish(texel);
    }
    if (name == "textureSampleCompare" || name == "textureSampleCompareLevel" || name == "textureGatherCompare") {
      if (!depth) invalid("'" + name + "' needs a depth texture", span);
      sampler(true);
      float_coords();
      array_index();
      want(next("depth reference"), t_.f32());
      offset();
      done();
      // The other two compute no implicit level, so they may be used in other stages.
      if (name == "textureSampleCompare") fragment_only();
      return finish(name == "textureGatherCompare" ? t_.vector(t_.f32(), 4) : t_.f32());
    }
    if (name == "textureGather") {
      // Refuses both mismatches at once: a depth texture with a component and a colour texture
      // without one.
      if (depth == gather_component.has_value()) invalid("textureGather takes a component exactly when the texture is not a depth texture", span);
      sampler(false);
      float_coords();
      array_index();
      offset();
      done();
      // Gathering does not filter, so integer textures are accepted and the four values keep the
      // texture's component type.
      return finish(t_.vector(depth ? t_.f32() : tex->elem, 4));
    }
    if (name == "textureSampleBaseClampToEdge") {
      if (tex->dim != TextureDim::D2 || depth) bad(0);
      sampler(false);
      float_coords();
      done();
      return finish(texel);
    }
  }
  // Reached by names that no branch claimed, including unknown texture functions. Unknown atomic,
  // subgroup and quad names were refused in their own branches.
  invalid("unresolved function '" + name + "'", span);
}

}  // namespace kelvo::gpu_core::wgsl
