// Expressions: loads, access chains with clamped indices, operators with
// WGSL's integer-division and shift rules, conversions and constructors.

#include "spirv_writer.hpp"

#include <utility>

namespace kelvo::gpu_core::wgsl::spv {

namespace {

// Lowers expression nodes to SPIR-V words appended to *code_; the numbers here are the opcodes it
// writes. value() yields the result id of an expression's value and address() the id of a pointer
// to it, and the two recurse into each other down the expression tree. While path_ is set, both
// also record which module-scope variable and which steps a pointer expression names, and call()
// uses that record to choose a version of the callee. Operands are lowered before the instruction
// that uses them, so ids are defined ahead of use. Short-circuit operators open new blocks, so
// code that needs the current block must read current_label_ after lowering its operands.
enum : std::uint32_t {
  OP_EXT_INST = 12, OP_FUNCTION_CALL = 57, OP_LOAD = 61, OP_STORE = 62, OP_ACCESS_CHAIN = 65, OP_ARRAY_LENGTH = 68,
  OP_VECTOR_EXTRACT_DYNAMIC = 77, OP_VECTOR_SHUFFLE = 79, OP_COMPOSITE_CONSTRUCT = 80, OP_COMPOSITE_EXTRACT = 81,
  OP_CONVERT_F_TO_U = 109, OP_CONVERT_F_TO_S = 110, OP_CONVERT_S_TO_F = 111, OP_CONVERT_U_TO_F = 112,
  OP_F_CONVERT = 115, OP_BITCAST = 124, OP_S_NEGATE = 126, OP_F_NEGATE = 127, OP_IADD = 128, OP_FADD = 129,
  OP_ISUB = 130, OP_FSUB = 131, OP_IMUL = 132, OP_FMUL = 133, OP_UDIV = 134, OP_SDIV = 135, OP_FDIV = 136,
  OP_UMOD = 137, OP_SREM = 138, OP_FREM = 140, OP_VECTOR_TIMES_SCALAR = 142, OP_MATRIX_TIMES_SCALAR = 143,
  OP_VECTOR_TIMES_MATRIX = 144, OP_MATRIX_TIMES_VECTOR = 145, OP_MATRIX_TIMES_MATRIX = 146,
  OP_LOGICAL_EQUAL = 164, OP_LOGICAL_NOT_EQUAL = 165, OP_LOGICAL_OR = 166, OP_LOGICAL_AND = 167,
  OP_LOGICAL_NOT = 168, OP_SELECT = 169, OP_IEQUAL = 170, OP_INOT_EQUAL = 171, OP_UGREATER_THAN = 172,
  OP_SGREATER_THAN = 173, OP_UGREATER_THAN_EQUAL = 174, OP_SGREATER_THAN_EQUAL = 175, OP_ULESS_THAN = 176,
  OP_SLESS_THAN = 177, OP_ULESS_THAN_EQUAL = 178, OP_SLESS_THAN_EQUAL = 179, OP_FORD_EQUAL = 180,
  OP_FUNORD_NOT_EQUAL = 183, OP_FORD_LESS_THAN = 184, OP_FORD_GREATER_THAN = 186, OP_FORD_LESS_THAN_EQUAL = 188,
  OP_FORD_GREATER_THAN_EQUAL = 190, OP_SHIFT_RIGHT_LOGICAL = 194, OP_SHIFT_RIGHT_ARITHMETIC = 195,
  OP_SHIFT_LEFT_LOGICAL = 196, OP_BITWISE_OR = 197, OP_BITWISE_XOR = 198, OP_BITWISE_AND = 199, OP_NOT = 200,
  OP_PHI = 245, OP_SELECTION_MERGE = 247, OP_BRANCH_CONDITIONAL = 250,
};

}  // namespace

// type_id is the type of the loaded value, not of the pointer p. The caller chooses it, which
// matters for uniform data, where the stored type can differ from the plain one.
std::uint32_t Writer::load(std::uint32_t type_id, std::uint32_t p) {
  const std::uint32_t r = id();
  op(*code_, OP_LOAD, {type_id, r, p});
  return r;
}

// Calls an instruction of the extended set whose import id is glsl_. The args are ids and follow
// the four fixed operands in the order given.
std::uint32_t Writer::ext(std::uint32_t result_type, std::uint32_t instruction, const std::vector<std::uint32_t>& args) {
  const std::uint32_t r = id();
  std::vector<std::uint32_t> operands{result_type, r, glsl_, instruction};
  operands.insert(operands.end(), args.begin(), args.end());
  op(*code_, OP_EXT_INST, operands);
  return r;
}

// Callers may pass a scalar type too: the scalar then comes back unchanged and nothing is emitted.
// For a vector the id is repeated width times, and operands[1] is the slot that holds the result
// id.
std::uint32_t Writer::splat(std::uint32_t scalar, const Type* vector) {
  if (vector->is_scalar()) return scalar;
  std::vector<std::uint32_t> operands{type(vector), id()};
  for (std::uint32_t k = 0; k < vector->width; ++k) operands.push_back(scalar);
  op(*code_, OP_COMPOSITE_CONSTRUCT, operands);
  return operands[1];
}

// Both index and last are ids of run-time values, not numbers. With last holding 3, an index of 7
// gives 3, and an i32 index of -1 is reinterpreted as 4294967295 and also gives 3. The result is a
// u32 id even when bounds checks are off, so callers can rely on one index type.
std::uint32_t Writer::clamp_index(std::uint32_t index, const Type* index_type, std::uint32_t last) {
  std::uint32_t u = index;
  if (concrete(index_type)->kind == TypeKind::I32) {
    u = id();
    op(*code_, OP_BITCAST, {type_u32(), u, index});
  }
  if (!opt_.bounds_checks) return u;
  // A negative i32 becomes a large u32, so one unsigned minimum covers both ends.
  return ext(type_u32(), glsl::UMIN, {u, last});
}

// Finds the variable behind an array reference, since OpArrayLength wants a pointer to the
// enclosing structure plus a literal member number, not a pointer to the array. Direct references
// are answered here; those that go through a pointer are handed to pointed_array_length, which may
// come back here after stripping an address-of.
std::uint32_t Writer::runtime_array_length(ExprId array_ref) {
  const Expr& a = m_.exprs[array_ref];
  if (!a.is_ref && a.type->kind == TypeKind::Pointer) return pointed_array_length(array_ref);  // p[i] through a pointer
  if (a.kind == ExprKind::Ident && a.ref == RefKind::Global && globals_vars_[a.decl].wrapped) {
    const std::uint32_t r = id();
    // A wrapped variable holds its array as member 0 of a structure, so the length is asked of the
    // variable itself with member 0.
    op(*code_, OP_ARRAY_LENGTH, {type_u32(), r, globals_vars_[a.decl].var, 0});
    return r;
  }
  if (a.kind == ExprKind::Member && a.member_index >= 0) {
    const Expr& base = m_.exprs[a.args[0]];
    // A structure variable that is not wrapped is already the structure OpArrayLength needs, so
    // the source member index is used as it stands.
    if (base.kind == ExprKind::Ident && base.ref == RefKind::Global && !globals_vars_[base.decl].wrapped) {
      const std::uint32_t r = id();
      op(*code_, OP_ARRAY_LENGTH, {type_u32(), r, globals_vars_[base.decl].var, static_cast<std::uint32_t>(a.member_index)});
      return r;
    }
    // `(*p).items` or `p.items`: the last member of the structure p points to.
    if (base.kind == ExprKind::Unary && base.op == Op::Deref) return pointed_array_length(base.args[0]);
    if (!base.is_ref && base.type->kind == TypeKind::Pointer) return pointed_array_length(a.args[0]);
  }
  // `*p`: the array p points to.
  if (a.kind == ExprKind::Unary && a.op == Op::Deref) return pointed_array_length(a.args[0]);
  unsupported("the length of a runtime-sized array reached through this pointer", a.span);
}

// Traces a pointer value back to something with a known length: the operand of an address-of, a
// parameter that came with its length, or the initialiser of a let. Each recursion removes one
// layer, so &*p ends at p. The pointer may lead to the array itself or to the structure that ends
// in it.
std::uint32_t Writer::pointed_array_length(ExprId pointer) {
  const Expr& p = m_.exprs[pointer];
  if (p.kind == ExprKind::Unary && p.op == Op::AddressOf) {
    const Expr& target = m_.exprs[p.args[0]];
    if (target.type->kind == TypeKind::Struct) {
      if (target.kind == ExprKind::Ident && target.ref == RefKind::Global && !globals_vars_[target.decl].wrapped) {
        const std::uint32_t r = id();
        // A runtime-sized array can only be the last member of its structure, so a pointer to a
        // structure of three members asks for the length of member 2.
        const auto last = static_cast<std::uint32_t>(target.type->structure->members.size() - 1);
        op(*code_, OP_ARRAY_LENGTH, {type_u32(), r, globals_vars_[target.decl].var, last});
        return r;
      }
      if (target.kind == ExprKind::Unary && target.op == Op::Deref) return pointed_array_length(target.args[0]);
      unsupported("the length of a runtime-sized array reached through this pointer", p.span);
    }
    return runtime_array_length(p.args[0]);
  }
  // param_lengths_ holds the id of a length received as an extra argument, which call() appends
  // for such parameters. Zero means that none came with this parameter, and the search goes on to
  // the failure below.
  if (p.kind == ExprKind::Ident && p.ref == RefKind::Param && param_lengths_.at(p.decl) != 0) return param_lengths_[p.decl];
  // A let holding the pointer: the length of what its initialiser points to.
  if (p.kind == ExprKind::Ident && p.ref == RefKind::Local && fn_->locals[p.decl].kind == Local::Kind::Let) {
    return pointed_array_length(fn_->locals[p.decl].init);
  }
  unsupported("the length of a runtime-sized array reached through this pointer", p.span);
}

// Builds the pointer to a reference one level at a time, with the base first and then one access
// chain for this level. For a.b[i] the member chain is emitted first and its result becomes the
// base of the index chain. A base that is not a reference is a pointer value, so value() supplies
// its id.
std::uint32_t Writer::address(ExprId id_) {
  const Expr& e = m_.exprs[id_];
  auto chain = [&](std::uint32_t base, std::uint32_t index) {
    const std::uint32_t r = id();
    // Uniform variables are declared with their own layout types, so the pointer type must be
    // built from uniform_type there. The plain type would not match what the chain really points
    // to.
    const std::uint32_t pointee = e.space == AddressSpace::Uniform ? uniform_type(e.type) : type(e.type);
    op(*code_, OP_ACCESS_CHAIN, {pointer(storage_class(e.space), pointee), r, base, index});
    return r;
  };
  switch (e.kind) {
    case ExprKind::Ident:
      if (e.ref == RefKind::Local) return locals_[e.decl];
      if (e.ref == RefKind::Global) {
        const GlobalVar& gv = globals_vars_[e.decl];
        // Reaching the variable starts the path afresh. The levels above add their steps only
        // after this recursive call returns, so steps run from the variable inwards.
        if (path_) *path_ = GlobalPath{true, e.decl, {}, {}};
        if (!gv.wrapped) return gv.var;
        // The wrapper is entered here, and this step is not recorded: a path names only steps of
        // the source expression.
        return chain(gv.var, const_u32(0));
      }
      break;
    case ExprKind::Index: {
      const Expr& base = m_.exprs[e.args[0]];
      const std::uint32_t bp = base.is_ref ? address(e.args[0]) : value(e.args[0]);
      const Type* bt = base.is_ref ? base.type : base.type->elem;  // through a pointer value
      // The index is a value of its own: not part of the path being recorded.
      GlobalPath* const recording = std::exchange(path_, nullptr);
      const std::uint32_t k = index_operand(e, bt);
      path_ = recording;
      if (path_) {
        // -1 stands for an index in the list of steps, and the index id goes to indices instead.
        // Two pointers that differ only in their index therefore have equal steps, and call() can
        // send both to one version of the callee. Constant indices are treated the same way.
        path_->steps.push_back(-1);
        path_->indices.push_back(k);
      }
      return chain(bp, k);
    }
    case ExprKind::Member: {
      const Expr& base = m_.exprs[e.args[0]];
      const std::uint32_t bp = base.is_ref ? address(e.args[0]) : value(e.args[0]);
      // Without a member index this is one component of a vector, and the first swizzle entry is
      // its number.
      const std::uint32_t k = e.member_index >= 0 ? static_cast<std::uint32_t>(e.member_index) : e.swizzle.at(0);
      if (path_) path_->steps.push_back(k);
      const Type* st = base.is_ref ? base.type : base.type->elem;
      // In a split structure each column of a narrow matrix is a member of its own, so later
      // members have moved up and uniform_member translates the source number. The matrix itself
      // has no single address there, which is why a pointer to it is rejected.
      if (e.space == AddressSpace::Uniform && e.member_index >= 0 && split(st)) {
        if (narrow_matrix(e.type)) unsupported(NARROW_POINTER, e.span);
        return chain(bp, const_u32(uniform_member(st, k)));
      }
      return chain(bp, const_u32(k));
    }
    case ExprKind::Unary:
      // The address of *p is simply the value of p, and value() keeps recording the path if one is
      // being recorded.
      if (e.op == Op::Deref) return value(e.args[0]);
      break;
    default: break;
  }
  unsupported("this reference", e.span);
}

// The u32 index of an access into `bt` (clamped unless constant).
std::uint32_t Writer::index_operand(const Expr& e, const Type* bt) {
  const Expr& index = m_.exprs[e.args[1]];
  if (index.value) return const_u32(static_cast<std::uint32_t>(index.value->parts[0].i));
  std::uint32_t last = 0;
  if (bt->kind == TypeKind::Array && bt->count == 0) {
    const std::uint32_t len = runtime_array_length(e.args[0]);
    last = id();
    op(*code_, OP_ISUB, {type_u32(), last, len, const_u32(1)});
  } else {
    const std::uint32_t n = bt->kind == TypeKind::Array || bt->kind == TypeKind::BindingArray ? array_length(bt) : bt->width;
    last = const_u32(n - 1);
  }
  return clamp_index(value(e.args[1]), index.type, last);
}

// The order of the tests matters. Path recording is settled first, then a known constant replaces
// all code for the expression, then references are loaded from memory. What reaches the switch is
// a plain value, or a part of a narrow uniform matrix that must be taken from the loaded matrix.
std::uint32_t Writer::value(ExprId id_) {
  const Expr& e = m_.exprs[id_];
  if (path_ && (e.is_ref || e.type->kind != TypeKind::Pointer)) {
    // Not a pointer: its parts are no steps of the path being recorded.
    GlobalPath* const recording = std::exchange(path_, nullptr);
    // The second entry finds path_ null and so passes this test, which keeps the recursion to a
    // single extra level.
    const std::uint32_t r = value(id_);
    path_ = recording;
    return r;
  }
  const Type* t = concrete(e.type);
  if (e.value && (t->is_scalar() || t->kind == TypeKind::Vector || t->kind == TypeKind::Matrix)) return const_value(*e.value, t);
  if (e.is_ref && e.space == AddressSpace::Uniform) {
    // A split matrix is read column by column, a part of one from the
    // matrix (below, as a part of a value); a split structure is rebuilt.
    if (narrow_member(e)) return load_narrow_member(e);
    // When through_narrow holds, nothing is loaded here. Control drops to the Index and Member
    // cases, which lower the base as a value and extract from it.
    if (!through_narrow(id_)) return split(t) ? from_uniform(load(uniform_type(t), address(id_)), t) : load(type(t), address(id_));
  } else if (e.is_ref) {
    return load(type(t), address(id_));
  }
  Words& w = *code_;
  switch (e.kind) {
    case ExprKind::Literal: return const_value(ConstValue{t, {e.literal}}, t);
    case ExprKind::Ident:
      switch (e.ref) {
        case RefKind::Param:
          // Besides returning the id, a pointer parameter or let with a known origin copies its
          // path out. A pointer passed on through several names or calls thus still leads to its
          // module-scope variable.
          if (path_ && param_paths_[e.decl]) *path_ = *param_paths_[e.decl];
          return params_[e.decl];
        case RefKind::Local:
          if (path_ && let_paths_[e.decl]) *path_ = *let_paths_[e.decl];
          return locals_[e.decl];
        case RefKind::Const:
          // Constants have no storage: the initialiser is lowered again at each use. Local ones
          // are looked up in the function being written, the others in the module.
          return e.local_const ? value(fn_->locals[e.decl].init) : value(m_.consts[e.decl].init);
        case RefKind::Override: return overrides_[e.decl];
        case RefKind::Global: return load(type(t), globals_vars_[e.decl].var);  // textures and samplers
        default: break;
      }
      break;
    case ExprKind::Call:
      if (e.ref == RefKind::Function) return call(id_);
      if (e.ref == RefKind::TypeCtor) return construct(id_);
      return builtin(id_);
    case ExprKind::Index: {
      const Expr& base = m_.exprs[e.args[0]];
      const Expr& index = m_.exprs[e.args[1]];
      const Type* bt = concrete(base.type);
      if (bt->kind == TypeKind::BindingArray) {
        // One texture or sampler of a binding array: through its descriptor.
        if (base.kind != ExprKind::Ident || base.ref != RefKind::Global) unsupported("a binding array passed by value", e.span);
        std::uint32_t k = 0;
        if (index.value) {
          k = const_u32(static_cast<std::uint32_t>(index.value->parts[0].i));
        } else {
          capability(29);  // SampledImageArrayDynamicIndexing
          k = clamp_index(value(e.args[1]), index.type, const_u32(array_length(bt) - 1));
        }
        const std::uint32_t p = id();
        op(w, OP_ACCESS_CHAIN, {pointer(sc::UNIFORM_CONSTANT, type(t)), p, globals_vars_[base.decl].var, k});
        return load(type(t), p);
      }
      const std::uint32_t b = value(e.args[0]);
      if (index.value) {
        const std::uint32_t r = id();
        // OpCompositeExtract takes the index as a literal in the instruction, so this form works
        // only when the index is known now.
        op(w, OP_COMPOSITE_EXTRACT, {type(t), r, b, static_cast<std::uint32_t>(index.value->parts[0].i)});
        return r;
      }
      const std::uint32_t n = bt->kind == TypeKind::Array ? array_length(bt) : bt->width;
      const std::uint32_t k = clamp_index(value(e.args[1]), index.type, const_u32(n - 1));
      if (bt->kind == TypeKind::Vector) {
        const std::uint32_t r = id();
        // Vectors have an instruction that accepts a run-time component number, so they need no
        // temporary.
        op(w, OP_VECTOR_EXTRACT_DYNAMIC, {type(t), r, b, k});
        return r;
      }
      // A value array or matrix indexed at run time: through a temporary.
      const std::uint32_t tmp = function_variable(type(bt));
      op(w, OP_STORE, {tmp, b});
      const std::uint32_t p = id();
      op(w, OP_ACCESS_CHAIN, {pointer(sc::FUNCTION, type(t)), p, tmp, k});
      return load(type(t), p);
    }
    case ExprKind::Member: {
      // A swizzle through a pointer (p.zyx) reads the vector it points to.
      const Expr& base = m_.exprs[e.args[0]];
      const bool through_pointer = !base.is_ref && base.type->kind == TypeKind::Pointer;
      const std::uint32_t b = through_pointer ? load(type(base.type->elem), value(e.args[0])) : value(e.args[0]);
      const std::uint32_t r = id();
      if (e.member_index >= 0) {
        op(w, OP_COMPOSITE_EXTRACT, {type(t), r, b, static_cast<std::uint32_t>(e.member_index)});
      } else if (e.swizzle.size() == 1) {
        op(w, OP_COMPOSITE_EXTRACT, {type(t), r, b, e.swizzle[0]});
      } else {
        // OpVectorShuffle selects from two vectors laid end to end. Passing b twice means
        // component numbers below its width pick from the first copy, so .zyx becomes 2, 1, 0.
        std::vector<std::uint32_t> operands{type(t), r, b, b};
        operands.insert(operands.end(), e.swizzle.begin(), e.swizzle.end());
        op(w, OP_VECTOR_SHUFFLE, operands);
      }
      return r;
    }
    case ExprKind::Unary: {
      if (e.op == Op::AddressOf) return address(e.args[0]);
      const std::uint32_t x = value(e.args[0]);
      const std::uint32_t r = id();
      switch (e.op) {
        // The choice goes by the scalar type, and the same instruction negates a vector component
        // by component.
        case Op::Neg: op(w, t->scalar()->is_float_scalar() ? OP_F_NEGATE : OP_S_NEGATE, {type(t), r, x}); break;
        case Op::Not: op(w, OP_LOGICAL_NOT, {type(t), r, x}); break;
        case Op::BitNot: op(w, OP_NOT, {type(t), r, x}); break;
        default: unsupported("this operator", e.span);
      }
      return r;
    }
    case ExprKind::Binary: {
      if (e.op == Op::LogicalAnd || e.op == Op::LogicalOr) {
        // Short-circuit: the right side runs only when it decides the result.
        const std::uint32_t a = value(e.args[0]);
        // Must be read after the left side is lowered: a nested && or || there ends in a different
        // block from the one it started in, and the phi below has to name the block that really
        // branches to merge.
        const std::uint32_t from = current_label_;
        const std::uint32_t rhs_label = id(), merge = id();
        op(w, OP_SELECTION_MERGE, {merge, 0});
        // For && a false left side jumps straight to merge, where the phi yields that false value.
        // For || the targets are swapped, so a true left side skips the right.
        if (e.op == Op::LogicalAnd) op(w, OP_BRANCH_CONDITIONAL, {a, rhs_label, merge});
        else op(w, OP_BRANCH_CONDITIONAL, {a, merge, rhs_label});
        terminated_ = true;
        label(rhs_label);
        const std::uint32_t b = value(e.args[1]);
        // Taken after the right side for the same reason as from: its code may have opened further
        // blocks, so rhs_label need not be the phi's predecessor.
        const std::uint32_t rhs_end = current_label_;
        branch(merge);
        label(merge);
        const std::uint32_t r = id();
        op(*code_, OP_PHI, {type(t), r, a, from, b, rhs_end});
        return r;
      }
      const Type* ta = concrete(m_.exprs[e.args[0]].type);
      const Type* tb = concrete(m_.exprs[e.args[1]].type);
      // Separate statements fix the order, so code for the left operand comes before code for the
      // right. Nesting both calls in one argument list would leave the order to the C++ compiler.
      const std::uint32_t a = value(e.args[0]);
      const std::uint32_t b = value(e.args[1]);
      return binary(e.op, ta, a, tb, b, t);
    }
  }
  unsupported("this expression", e.span);
}

// True for a whole matrix member that a split uniform structure stores as separate columns. Such a
// member can't be loaded with one instruction.
bool Writer::narrow_member(const Expr& e) const {
  if (e.kind != ExprKind::Member || e.member_index < 0 || e.space != AddressSpace::Uniform || !narrow_matrix(e.type)) return false;
  const Expr& base = m_.exprs[e.args[0]];
  const Type* st = base.is_ref ? base.type : base.type->elem;
  return st->kind == TypeKind::Struct && split(st);  // not split under the standard layout
}

// True for a column or component reached from a narrow member. In u.m[1].x, u.m is the narrow
// member, u.m[1] qualifies because its base is one, and .x qualifies by recursion.
bool Writer::through_narrow(ExprId id_) const {
  const Expr& e = m_.exprs[id_];
  if (!e.is_ref || (e.kind != ExprKind::Index && !(e.kind == ExprKind::Member && e.member_index < 0))) return false;
  const Expr& base = m_.exprs[e.args[0]];
  return base.is_ref && (narrow_member(base) || through_narrow(e.args[0]));
}

// Rebuilds the matrix from its stored columns, which are consecutive members of two f32 each. With
// first at 4 and three columns, members 4, 5 and 6 are loaded and then joined. The result id slot
// stays 0 until the columns are loaded.
std::uint32_t Writer::load_narrow_member(const Expr& e) {
  const Expr& base = m_.exprs[e.args[0]];
  const std::uint32_t bp = base.is_ref ? address(e.args[0]) : value(e.args[0]);
  const Type* st = base.is_ref ? base.type : base.type->elem;
  const std::uint32_t first = uniform_member(st, static_cast<std::uint32_t>(e.member_index));
  const Type* column = m_.types->vector(m_.types->f32(), 2);
  std::vector<std::uint32_t> columns{type(e.type), 0};
  for (std::uint32_t c = 0; c < e.type->width; ++c) {
    const std::uint32_t p = id();
    op(*code_, OP_ACCESS_CHAIN, {pointer(sc::UNIFORM, type(column)), p, bp, const_u32(first + c)});
    columns.push_back(load(type(column), p));
  }
  columns[1] = id();
  op(*code_, OP_COMPOSITE_CONSTRUCT, columns);
  return columns[1];
}

// The operand order is a contract with the callee: arguments in parameter order, with a
// module-scope pointer replaced by its indices (possibly none) in a specialized call, and then the
// array lengths. The function id and the result id are placeholders at first and are filled in
// once known.
std::uint32_t Writer::call(ExprId id_) {
  const Expr& e = m_.exprs[id_];
  const Function& callee = m_.functions[e.decl];
  std::vector<std::uint32_t> operands{type(concrete(e.type)), 0, function_ids_[e.decl]};
  // A function pointer to a part of a variable goes through a temporary
  // (SPIR-V passes only whole variables): copied in, and back after the
  // call. Nothing else can reach that variable meanwhile.
  struct Copy {
    std::uint32_t temporary, part, type;
  };
  std::vector<Copy> copies;
  // Lowers one ordinary argument. Plain values, pointers to other address spaces and whole
  // variables pass straight through; only a pointer to a part of a function variable gets a
  // temporary.
  auto pass = [&](std::size_t k) {
    const std::uint32_t v = value(e.args[k]);
    const Type* pt = callee.params[k].type;
    if (pt->kind != TypeKind::Pointer || pt->space != AddressSpace::Function || names_whole_variable(e.args[k])) return v;
    const std::uint32_t ty = type(pt->elem);
    const std::uint32_t tmp = function_variable(ty);
    op(*code_, OP_STORE, {tmp, load(ty, v)});
    copies.push_back(Copy{tmp, v, ty});
    return tmp;
  };
  bool specialized = takes_global_pointers(callee);
  if (!specialize_) {
    // A library keeps every function with its pointer parameters (they are
    // exported), and SPIR-V passes only whole variables and parameters: a
    // call with a part of a module-scope variable goes to a version of the
    // callee for that part instead, as in a module with entry points.
    for (std::size_t k = 0; k < e.args.size(); ++k) {
      if (global_pointer(callee.params[k].type) && !pointer_parameter(e.args[k])) specialized = true;
    }
  }
  if (!specialized) {
    for (std::size_t k = 0; k < e.args.size(); ++k) operands.push_back(pass(k));
  } else {
    // Module-scope pointers travel as their run-time indices, to the
    // callee's version for these variables and steps.
    Specialization spec{e.decl, std::vector<GlobalPath>(callee.params.size()), 0};
    // The key identifies a version by function, variables and steps. If function 3 gets
    // &g.items[i], with g as global 5 and items as member 1, the key is 3, -2, 5, 1, -1, and only
    // the id of i travels as an operand. Since -2 is neither a member number nor the index mark,
    // neighbouring paths can't run together.
    std::vector<std::int64_t> key{static_cast<std::int64_t>(e.decl)};
    for (std::size_t k = 0; k < e.args.size(); ++k) {
      if (!global_pointer(callee.params[k].type)) {
        operands.push_back(pass(k));
        continue;
      }
      GlobalPath path;
      path_ = &path;
      (void)value(e.args[k]);
      // The lowering above was done for the path it records, and its result id is dropped.
      // Recording must end here, or later expressions would write to a path that is about to go
      // out of scope.
      path_ = nullptr;
      if (!path.valid) unsupported("a pointer argument that does not name a module-scope variable or a part of one", m_.exprs[e.args[k]].span);
      key.push_back(-2);  // one path ends, the next begins
      key.push_back(path.global);
      key.insert(key.end(), path.steps.begin(), path.steps.end());
      operands.insert(operands.end(), path.indices.begin(), path.indices.end());
      spec.paths[k] = std::move(path);
    }
    auto found = specializations_.find(key);
    // The first call with this key reserves an id and queues the version in pending_. Later calls
    // find the id in the map, so they can refer to a version whose body has not been written yet.
    if (found == specializations_.end()) {
      spec.id = id();
      found = specializations_.emplace(key, spec.id).first;
      pending_.push_back(std::move(spec));
    }
    operands[2] = found->second;
  }
  for (std::size_t k = 0; k < callee.params.size(); ++k) {
    // Lengths come after all other operands, in parameter order. The lookup runs in the caller, so
    // a pointer the caller itself received with a length hands that same length on.
    if (carries_length(callee.params[k].type)) operands.push_back(pointed_array_length(e.args[k]));
  }
  operands[1] = id();
  op(*code_, OP_FUNCTION_CALL, operands);
  for (const Copy& c : copies) op(*code_, OP_STORE, {c.part, load(c.type, c.temporary)});
  return operands[1];
}

// Whether a pointer expression is a pointer parameter of the function
// being written (directly or through lets), passed on as it came.
bool Writer::pointer_parameter(ExprId pointer) const {
  const Expr& p = m_.exprs[pointer];
  if (p.kind == ExprKind::Ident && p.ref == RefKind::Param) return !param_paths_[p.decl];
  if (p.kind == ExprKind::Ident && p.ref == RefKind::Local) {
    const Local& l = fn_->locals[p.decl];
    return l.kind == Local::Kind::Let && !let_paths_[p.decl] && pointer_parameter(l.init);
  }
  return false;
}

// Whether a function pointer expression is a whole variable or pointer
// parameter (a SPIR-V memory object declaration), not a part of one.
bool Writer::names_whole_variable(ExprId pointer) const {
  const Expr& p = m_.exprs[pointer];
  if (p.kind == ExprKind::Ident && p.ref == RefKind::Param) return true;
  if (p.kind == ExprKind::Ident && p.ref == RefKind::Local) {
    const Local& l = fn_->locals[p.decl];
    return l.kind == Local::Kind::Let && names_whole_variable(l.init);
  }
  if (p.kind != ExprKind::Unary || p.op != Op::AddressOf) return false;
  const Expr& target = m_.exprs[p.args[0]];
  if (target.kind == ExprKind::Ident) return target.ref == RefKind::Local;
  return target.kind == ExprKind::Unary && target.op == Op::Deref && names_whole_variable(target.args[0]);
}

// Lowers an operator on operands that already have ids. Matrices are settled first, then a scalar
// beside a vector is widened, and after that both sides share a shape and the scalar type picks
// the opcode. The result type is passed separately because comparisons yield booleans.
std::uint32_t Writer::binary(Op o, const Type* ta, std::uint32_t a, const Type* tb, std::uint32_t b, const Type* result) {
  ta = concrete(ta);
  tb = concrete(tb);
  result = concrete(result);
  Words& w = *code_;
  const std::uint32_t rt = type(result);
  auto emit = [&](std::uint32_t opcode, std::uint32_t ty, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t r = id();
    op(w, opcode, {ty, r, x, y});
    return r;
  };
  // matrices
  if (ta->kind == TypeKind::Matrix || tb->kind == TypeKind::Matrix) {
    if (o == Op::Mul) {
      if (ta->kind == TypeKind::Matrix && tb->kind == TypeKind::Matrix) return emit(OP_MATRIX_TIMES_MATRIX, rt, a, b);
      if (ta->kind == TypeKind::Matrix && tb->kind == TypeKind::Vector) return emit(OP_MATRIX_TIMES_VECTOR, rt, a, b);
      if (ta->kind == TypeKind::Vector && tb->kind == TypeKind::Matrix) return emit(OP_VECTOR_TIMES_MATRIX, rt, a, b);
      if (ta->kind == TypeKind::Matrix) return emit(OP_MATRIX_TIMES_SCALAR, rt, a, b);
      // The instruction takes the matrix first, so scalar * matrix is emitted with its operands
      // swapped.
      return emit(OP_MATRIX_TIMES_SCALAR, rt, b, a);
    }
    // + and -: column by column
    const Type* column = m_.types->vector(ta->elem, ta->rows);
    std::vector<std::uint32_t> columns{rt, id()};
    for (std::uint32_t c = 0; c < ta->width; ++c) {
      const std::uint32_t x = id(), y = id();
      op(w, OP_COMPOSITE_EXTRACT, {type(column), x, a, c});
      op(w, OP_COMPOSITE_EXTRACT, {type(column), y, b, c});
      columns.push_back(emit(o == Op::Add ? OP_FADD : OP_FSUB, type(column), x, y));
    }
    op(w, OP_COMPOSITE_CONSTRUCT, columns);
    return columns[1];
  }
  // vector with scalar
  if (ta->kind == TypeKind::Vector && tb->is_scalar() && o != Op::Shl && o != Op::Shr) {
    if (o == Op::Mul && ta->elem->is_float_scalar()) return emit(OP_VECTOR_TIMES_SCALAR, rt, a, b);
    // Without a vector-scalar instruction for the operator, the scalar is repeated to the vector's
    // width. The type is replaced along with the id, so the code below sees two equal shapes.
    b = splat(b, ta);
    tb = ta;
  } else if (tb->kind == TypeKind::Vector && ta->is_scalar()) {
    if (o == Op::Mul && tb->elem->is_float_scalar()) return emit(OP_VECTOR_TIMES_SCALAR, rt, b, a);
    a = splat(a, tb);
    ta = tb;
  }
  const Type* s = ta->scalar();
  const bool fl = s->is_float_scalar();
  const bool sign = s->kind == TypeKind::I32;
  const bool boolean = s->kind == TypeKind::Bool;
  switch (o) {
    case Op::Add: return emit(fl ? OP_FADD : OP_IADD, rt, a, b);
    case Op::Sub: return emit(fl ? OP_FSUB : OP_ISUB, rt, a, b);
    case Op::Mul: return emit(fl ? OP_FMUL : OP_IMUL, rt, a, b);
    case Op::Div:
    case Op::Rem: {
      // OpFRem gives the result the sign of the dividend, so -5.5 % 2.0 is -1.5.
      if (fl) return emit(o == Op::Div ? OP_FDIV : OP_FREM, rt, a, b);
      // Division by zero (and i32 MIN / -1) divides by one instead: the
      // result is the dividend (or 0 for %), never undefined.
      const Type* bt = ta->kind == TypeKind::Vector ? m_.types->vector(m_.types->boolean(), ta->width) : m_.types->boolean();
      std::uint32_t bad = emit(OP_IEQUAL, type(bt), b, splat_const(ta, Scalar{s->kind, 0, 0}));
      if (sign) {
        const std::uint32_t is_min = emit(OP_IEQUAL, type(bt), a, splat_const(ta, Scalar{s->kind, -2147483648ll, 0}));
        const std::uint32_t is_neg_one = emit(OP_IEQUAL, type(bt), b, splat_const(ta, Scalar{s->kind, -1, 0}));
        bad = emit(OP_LOGICAL_OR, type(bt), bad, emit(OP_LOGICAL_AND, type(bt), is_min, is_neg_one));
      }
      const std::uint32_t safe = id();
      op(w, OP_SELECT, {rt, safe, bad, splat_const(ta, Scalar{s->kind, 1, 0}), b});
      if (o == Op::Div) return emit(sign ? OP_SDIV : OP_UDIV, rt, a, safe);
      // OpSRem takes its sign from the dividend: -7 % 3 is -1.
      return emit(sign ? OP_SREM : OP_UMOD, rt, a, safe);
    }
    case Op::And: return emit(boolean ? OP_LOGICAL_AND : OP_BITWISE_AND, rt, a, b);
    case Op::Or: return emit(boolean ? OP_LOGICAL_OR : OP_BITWISE_OR, rt, a, b);
    // Exclusive or of two booleans is the same as their being unequal, and the bitwise
    // instructions don't accept booleans.
    case Op::Xor: return emit(boolean ? OP_LOGICAL_NOT_EQUAL : OP_BITWISE_XOR, rt, a, b);
    case Op::Shl:
    case Op::Shr: {
      // WGSL takes the shift amount modulo the bit width.
      const std::uint32_t amount = emit(OP_BITWISE_AND, type(tb), b, splat_const(tb, Scalar{TypeKind::U32, 31, 0}));
      if (o == Op::Shl) return emit(OP_SHIFT_LEFT_LOGICAL, rt, a, amount);
      // The left operand's type decides: i32 copies the sign bit in, so -8 >> 1 is -4, while u32
      // fills with zeros.
      return emit(sign ? OP_SHIFT_RIGHT_ARITHMETIC : OP_SHIFT_RIGHT_LOGICAL, rt, a, amount);
    }
    case Op::Eq:
      return emit(boolean ? OP_LOGICAL_EQUAL : fl ? OP_FORD_EQUAL : OP_IEQUAL, rt, a, b);
    case Op::Ne:
      // Float inequality is the unordered form and equality the ordered one, so with a NaN operand
      // == is false and != is true, each the opposite of the other.
      return emit(boolean ? OP_LOGICAL_NOT_EQUAL : fl ? OP_FUNORD_NOT_EQUAL : OP_INOT_EQUAL, rt, a, b);
    case Op::Lt: return emit(fl ? OP_FORD_LESS_THAN : sign ? OP_SLESS_THAN : OP_ULESS_THAN, rt, a, b);
    case Op::Le: return emit(fl ? OP_FORD_LESS_THAN_EQUAL : sign ? OP_SLESS_THAN_EQUAL : OP_ULESS_THAN_EQUAL, rt, a, b);
    case Op::Gt: return emit(fl ? OP_FORD_GREATER_THAN : sign ? OP_SGREATER_THAN : OP_UGREATER_THAN, rt, a, b);
    case Op::Ge:
      return emit(fl ? OP_FORD_GREATER_THAN_EQUAL : sign ? OP_SGREATER_THAN_EQUAL : OP_UGREATER_THAN_EQUAL, rt, a, b);
    default: break;
  }
  unsupported("this operator", Span{});
}

// Changes the scalar type and keeps the shape, so from and to must have the same number of
// components. Equal scalar types return the id unchanged. Boolean cases come first because the
// numeric conversion instructions don't take booleans.
std::uint32_t Writer::convert(std::uint32_t v, const Type* from, const Type* to) {
  from = concrete(from);
  to = concrete(to);
  if (from == to) return v;
  const Type* fs = from->scalar();
  const Type* ts = to->scalar();
  if (!fs || !ts) unsupported("a conversion from '" + type_name(from) + "' to '" + type_name(to) + "'", Span{});
  if (fs == ts) return v;
  Words& w = *code_;
  const std::uint32_t rt = type(to);
  const std::uint32_t r = id();
  if (ts->kind == TypeKind::Bool) {
    // Comparing with zero makes 0.5 true and -0.0 false; the unordered form makes NaN true.
    if (fs->is_float_scalar()) op(w, OP_FUNORD_NOT_EQUAL, {rt, r, v, splat_const(from, Scalar{fs->kind, 0, 0})});
    else op(w, OP_INOT_EQUAL, {rt, r, v, splat_const(from, Scalar{fs->kind, 0, 0})});
    return r;
  }
  if (fs->kind == TypeKind::Bool) {
    // Both number fields of Scalar are filled in, so this one line yields 1 or 1.0 whichever type
    // the target has.
    op(w, OP_SELECT, {rt, r, v, splat_const(to, Scalar{ts->kind, 1, 1.0}), splat_const(to, Scalar{ts->kind, 0, 0.0})});
    return r;
  }
  if (fs->is_float_scalar() && ts->is_float_scalar()) {
    op(w, OP_F_CONVERT, {rt, r, v});
    return r;
  }
  if (!fs->is_float_scalar() && ts->is_float_scalar()) {
    op(w, fs->kind == TypeKind::I32 ? OP_CONVERT_S_TO_F : OP_CONVERT_U_TO_F, {rt, r, v});
    return r;
  }
  if (fs->is_float_scalar()) {
    // Float to integer saturates in WGSL; the SPIR-V conversion does not, so clamp first.
    std::uint32_t clamped = v;
    if (fs->kind == TypeKind::F32) {
      const bool sign = ts->kind == TypeKind::I32;
      // The upper limits are the largest f32 values that fit the target, because 2147483647 and
      // 4294967295 have no exact f32 form and would round up out of range. So 3e9 to i32 gives
      // 2147483520, and -5.0 to u32 gives 0.
      clamped = ext(type(from), glsl::FCLAMP,
                    {v, splat_const(from, Scalar{TypeKind::F32, 0, sign ? -2147483648.0 : 0.0}),
                     splat_const(from, Scalar{TypeKind::F32, 0, sign ? 2147483520.0 : 4294967040.0})});
    }
    op(w, ts->kind == TypeKind::I32 ? OP_CONVERT_F_TO_S : OP_CONVERT_F_TO_U, {rt, r, clamped});
    return r;
  }
  // Only i32 and u32 are left at this point. The bits are kept, so -1 becomes 4294967295 and the
  // reverse.
  op(w, OP_BITCAST, {rt, r, v});
  return r;
}

// Sorts constructors by shape: no arguments give the null value, a single argument to a scalar,
// vector or matrix may convert or repeat, and the rest are assembled from parts. The
// single-argument forms must be tested before the general path, which joins the parts without
// converting them.
std::uint32_t Writer::construct(ExprId id_) {
  const Expr& e = m_.exprs[id_];
  const Type* t = concrete(e.type);
  if (e.args.empty()) return null(t);
  Words& w = *code_;
  auto arg_type = [&](std::size_t k) { return concrete(m_.exprs[e.args[k]].type); };
  if (t->is_scalar()) return convert(value(e.args[0]), arg_type(0), t);
  if (t->kind == TypeKind::Vector && e.args.size() == 1) {
    const std::uint32_t v = value(e.args[0]);
    if (arg_type(0)->kind == TypeKind::Vector) return convert(v, arg_type(0), t);
    // The scalar is converted before it is repeated, so one conversion serves all components.
    return splat(convert(v, arg_type(0), t->elem), t);
  }
  if (t->kind == TypeKind::Matrix && e.args.size() == 1 && arg_type(0)->kind == TypeKind::Matrix) {
    const std::uint32_t v = value(e.args[0]);
    if (arg_type(0) == t) return v;
    // Conversion instructions work on vectors, so a matrix is taken apart into columns. Both
    // column types use the target's row count, since the two matrices have the same shape.
    const Type* from_column = m_.types->vector(arg_type(0)->elem, t->rows);
    const Type* to_column = m_.types->vector(t->elem, t->rows);
    std::vector<std::uint32_t> columns{type(t), id()};
    for (std::uint32_t c = 0; c < t->width; ++c) {
      const std::uint32_t x = id();
      op(w, OP_COMPOSITE_EXTRACT, {type(from_column), x, v, c});
      columns.push_back(convert(x, from_column, to_column));
    }
    op(w, OP_COMPOSITE_CONSTRUCT, columns);
    return columns[1];
  }
  std::vector<std::uint32_t> parts;
  for (ExprId a : e.args) parts.push_back(value(a));
  // Distinguishes a matrix given as scalars from one given as columns by the number of parts. Two
  // columns of three rows from six scalars take parts 0 to 2 for column 0 and parts 3 to 5 for
  // column 1; given two vectors, the parts are already the columns.
  if (t->kind == TypeKind::Matrix && parts.size() == t->width * t->rows && parts.size() != t->width) {
    const Type* column = m_.types->vector(t->elem, t->rows);
    std::vector<std::uint32_t> columns;
    for (std::uint32_t c = 0; c < t->width; ++c) {
      std::vector<std::uint32_t> operands{type(column), id()};
      for (std::uint32_t r = 0; r < t->rows; ++r) operands.push_back(parts[c * t->rows + r]);
      op(w, OP_COMPOSITE_CONSTRUCT, operands);
      columns.push_back(operands[1]);
    }
    parts = columns;
  }
  // A vector may be built from a mix of scalars and shorter vectors, as in vec4(v.xy, 0, 1),
  // because OpCompositeConstruct joins their components in order. Arrays and structures take one
  // part for each element or member.
  std::vector<std::uint32_t> operands{type(t), id()};
  operands.insert(operands.end(), parts.begin(), parts.end());
  op(w, OP_COMPOSITE_CONSTRUCT, operands);
  return operands[1];
}

}  // namespace kelvo::gpu_core::wgsl::spv
