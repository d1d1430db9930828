// Statements and expressions: name resolution, typing with abstract numerics
// and the load rule, constant folding.

#include <algorithm>
#include <set>
#include <utility>

#include "checker.hpp"

namespace kelvo::gpu_core::wgsl {

namespace {

// Behaviour of a statement for the "must end with return" rule: true when
// control cannot fall out of it.
bool never_falls_through(const Module& m, StmtId id);
// Finds a break that would leave the construct this statement sits in directly. It looks into
// blocks and both arms of an if, so `if (c) { break; }` counts, while a nested `switch` that holds
// a break does not.
bool has_break(const Module& m, StmtId id) {
  const Stmt& s = m.stmts[id];
  switch (s.kind) {
    case StmtKind::Break: case StmtKind::BreakIf: return true;
    case StmtKind::Block:
      return std::any_of(s.body.begin(), s.body.end(), [&](StmtId c) { return has_break(m, c); });
    case StmtKind::If: return has_break(m, s.block) || (s.else_block != NONE && has_break(m, s.else_block));
    default: return false;  // loops and switches own their breaks
  }
}
// A test on the shape of the tree alone: conditions are not evaluated, so a for or while gives
// false even when its condition is the literal true. check_stmt applies it to a function body with
// a non-void result.
bool never_falls_through(const Module& m, StmtId id) {
  const Stmt& s = m.stmts[id];
  switch (s.kind) {
    case StmtKind::Return: return true;
    case StmtKind::Block:
      // One such statement anywhere in the block is enough, not just the last one: with `return 1;
      // x = 2;` the tail is never reached.
      return std::any_of(s.body.begin(), s.body.end(), [&](StmtId c) { return never_falls_through(m, c); });
    case StmtKind::If:
      return s.else_block != NONE && never_falls_through(m, s.block) && never_falls_through(m, s.else_block);
    case StmtKind::Switch:
      return std::all_of(s.cases.begin(), s.cases.end(), [&](const SwitchCase& c) { return never_falls_through(m, c.body); });
    case StmtKind::Loop:
      // Without a break that targets it, the loop can be left only by leaving the function. The
      // continuing block is searched as well, because a `break if` there is also a way out.
      return !has_break(m, s.block) && (s.continuing == NONE || !has_break(m, s.continuing));
    default: return false;
  }
}

// The first `continue` in a statement that targets the enclosing loop
// (nested loops own theirs), or NONE.
StmtId find_continue(const Module& m, StmtId id) {
  const Stmt& s = m.stmts[id];
  switch (s.kind) {
    case StmtKind::Continue: return id;
    case StmtKind::Block:
      for (StmtId c : s.body) {
        if (const StmtId k = find_continue(m, c); k != NONE) return k;
      }
      return NONE;
    case StmtKind::If: {
      const StmtId k = find_continue(m, s.block);
      // When k is NONE and there is no else, the first operand is returned too, so NONE reaches
      // the caller without indexing a missing statement.
      return k != NONE || s.else_block == NONE ? k : find_continue(m, s.else_block);
    }
    // Unlike has_break, this search enters switch cases: a switch takes over the breaks inside it,
    // but a continue still goes to the loop around it.
    case StmtKind::Switch:
      for (const SwitchCase& c : s.cases) {
        if (const StmtId k = find_continue(m, c.body); k != NONE) return k;
      }
      return NONE;
    default: return NONE;
  }
}

// Whether an expression reads a local of the set.
bool uses_local(const Module& m, ExprId id, const std::set<std::uint32_t>& locals) {
  // The ref and decl fields are filled in by check_expr, so the answer means something only for
  // expressions that have already been checked.
  const Expr& e = m.exprs[id];
  // The kind test has to accompany the index test, because decl indexes a different table for each
  // kind: local 3 and global 3 carry the same number. Const locals have RefKind::Const and so do
  // not match.
  if (e.kind == ExprKind::Ident && e.ref == RefKind::Local && locals.count(e.decl) != 0) return true;
  return std::any_of(e.args.begin(), e.args.end(), [&](ExprId a) { return uses_local(m, a, locals); });
}

// Whether a statement (and everything in it) reads a local of the set.
bool stmt_uses_local(const Module& m, const Function& f, StmtId id, const std::set<std::uint32_t>& locals) {
  // Accepting NONE lets the calls below pass optional children, such as a missing else or update,
  // without testing each one.
  if (id == NONE) return false;
  const Stmt& s = m.stmts[id];
  auto expr = [&](ExprId e) { return e != NONE && uses_local(m, e, locals); };
  auto stmt = [&](StmtId c) { return stmt_uses_local(m, f, c, locals); };
  if (expr(s.lhs) || expr(s.rhs)) return true;
  // The initialiser is kept in the function's table of locals and not in the statement, which is
  // why f is passed down the recursion.
  if (s.kind == StmtKind::VarDecl && expr(f.locals[s.local].init)) return true;
  if (std::any_of(s.body.begin(), s.body.end(), stmt)) return true;
  if (stmt(s.block) || stmt(s.else_block) || stmt(s.init) || stmt(s.update) || stmt(s.continuing)) return true;
  for (const SwitchCase& c : s.cases) {
    if (std::any_of(c.selectors.begin(), c.selectors.end(), expr) || stmt(c.body)) return true;
  }
  return false;
}

}  // namespace

// Only the innermost scope is tested for duplicates, so a name may hide one from an outer scope or
// from the module. There must be a current function with at least one open scope.
void Checker::declare_local(const std::string& name, RefKind kind, std::uint32_t index, Span span) {
  auto& names = fn_->scopes.back().names;
  if (!names.emplace(name, std::make_pair(kind, index)).second) {
    invalid("'" + name + "' is already declared in this scope", span);
  }
}

// Notes that the current function refers to a module-scope variable or override. It does nothing
// outside a function, and a global used twice is pushed twice.
void Checker::use_global(std::uint32_t g) {
  if (fn_) fn_->globals.push_back(g);
}

// Resolves a name from the innermost scope outwards and then at module scope, so the nearest
// declaration wins. It writes ref and decl into e, where decl is an index into the table that ref
// selects. The caller must handle false.
bool Checker::lookup(const std::string& name, Expr& e) {
  if (fn_) {
    for (auto it = fn_->scopes.rbegin(); it != fn_->scopes.rend(); ++it) {
      auto f = it->names.find(name);
      if (f == it->names.end()) continue;
      e.ref = f->second.first;
      e.decl = f->second.second;
      // RefKind::Const covers two tables: this flag says that decl indexes the function's locals
      // and not the module's constants.
      e.local_const = e.ref == RefKind::Const;
      return true;
    }
  }
  auto f = module_scope_.find(name);
  if (f == module_scope_.end()) return false;
  e.decl = f->second.index;
  switch (f->second.kind) {
    case DeclRef::Kind::Const: e.ref = RefKind::Const; break;
    // Overrides and variables share one table, and the entry's own flag tells them apart.
    case DeclRef::Kind::Global: e.ref = m_.globals[e.decl].is_override ? RefKind::Override : RefKind::Global; break;
    case DeclRef::Kind::Function: e.ref = RefKind::Function; break;
    // Structs and aliases both come out as TypeCtor, so check_call goes back to module_scope_ to
    // learn which one it has.
    case DeclRef::Kind::Struct: case DeclRef::Kind::Alias: e.ref = RefKind::TypeCtor; break;
    case DeclRef::Kind::ConstAssert: return false;
  }
  return true;
}

const Type* Checker::value_type(ExprId id) { return m_.exprs[id].type; }

// Must run after check_expr has given the node a type. It is a separate step because a call
// statement may discard a void result, while operands, initialisers and arguments may not.
void Checker::require_value(ExprId id) {
  const Expr& e = m_.exprs[id];
  if (e.type->kind == TypeKind::Void) invalid("this call returns no value", e.span);
}

// Tells whether a value converts implicitly, in one direction only. Concrete types never convert
// to each other, so i32 to f32 is false, and composites need the same shape: a vec3 of abstract
// integers fits vec3<f32> but not vec2<f32>.
bool Checker::convertible(const Type* from, const Type* to) const {
  if (from == to) return true;
  if (from->kind != to->kind) {
    if (from->kind == TypeKind::AbstractInt) {
      return to->kind == TypeKind::I32 || to->kind == TypeKind::U32 || to->kind == TypeKind::F32 ||
             to->kind == TypeKind::F16 || to->kind == TypeKind::AbstractFloat;
    }
    // An abstract float does not go back to an integer type, so `1.0` cannot initialise an i32.
    if (from->kind == TypeKind::AbstractFloat) return to->kind == TypeKind::F32 || to->kind == TypeKind::F16;
    return false;
  }
  switch (from->kind) {
    case TypeKind::Vector: case TypeKind::Matrix:
      return from->width == to->width && from->rows == to->rows && convertible(from->elem, to->elem);
    case TypeKind::Array: return from->count == to->count && convertible(from->elem, to->elem);
    default: return false;
  }
}

// Picks whichever of the two types the other converts to: abstract-int with f32 gives f32. For i32
// with u32 neither direction works and the result is nullptr, which the caller has to handle.
const Type* Checker::unify(const Type* a, const Type* b) {
  if (convertible(a, b)) return b;
  if (convertible(b, a)) return a;
  // abstract-int with abstract-float inside composites: both become abstract-float
  if (a->is_abstract() && b->is_abstract()) {
    const Type* fa = t_.with_scalar(a, t_.abstract_float());
    if (fa == t_.with_scalar(b, t_.abstract_float())) return fa;
  }
  return nullptr;
}

// Gives the default concrete type and keeps the shape: abstract integers become i32, abstract
// floats become f32, and a vec3 of abstract integers becomes vec3<i32>. A concrete type comes back
// unchanged.
const Type* Checker::concrete_of(const Type* t) {
  if (!t->is_abstract()) return t;
  const Type* s = t;
  while (!s->is_scalar()) s = s->elem;
  return t_.with_scalar(t, s->kind == TypeKind::AbstractInt ? t_.i32() : t_.f32());
}

// Retypes a checked expression in place. It is how an abstract literal or constant takes the type
// its context demands, and how a mismatch between concrete types is reported.
void Checker::convert(ExprId id, const Type* target) {
  Expr& e = m_.exprs[id];
  if (e.type == target) return;
  if (!convertible(e.type, target)) {
    invalid("cannot use a value of type '" + type_name(e.type) + "' as '" + type_name(target) + "'", e.span);
  }
  const Type* from = e.type;
  e.type = target;
  // With a folded value, converting that value is enough and the operands keep the types they had.
  // Without one, the new scalar type has to be pushed down into the operands.
  if (e.value) {
    e.value = evaluate([&] { return convert_value(*e.value, target, t_, e.span); });
    return;
  }
  const Type* to_scalar = target;
  while (!to_scalar->is_scalar()) to_scalar = to_scalar->elem;
  (void)from;
  // Operands take the target's scalar but keep their own shape: for a vec2<f32> target, an
  // abstract scalar operand becomes f32 and not vec2<f32>. Operands that are already concrete,
  // such as a u32 index, are left alone.
  for (ExprId a : e.args) {
    const Type* at = m_.exprs[a].type;
    if (at->is_abstract()) convert(a, t_.with_scalar(at, to_scalar));
  }
}

// Used where no context supplies a type, such as a let without a declared type or a switch
// selector.
void Checker::concretize(ExprId id) {
  const Type* t = m_.exprs[id].type;
  if (t->is_abstract()) convert(id, concrete_of(t));
}

// ---- statements

void Checker::check_stmt(StmtId id) {
  const Stmt s = m_.stmts[id];  // copy: nodes are stable, but keep this frame simple
  Function& f = m_.functions[fn_->index];
  // Types are compared by address here and below, which relies on t_ handing out one object per
  // type.
  auto bool_cond = [&](ExprId c) {
    check_expr(c);
    if (m_.exprs[c].type != t_.boolean()) {
      invalid("a condition must be bool, not '" + type_name(m_.exprs[c].type) + "'", m_.exprs[c].span);
    }
  };
  // Checks the left side of a store and returns the type stored there. A swizzle of several
  // components is refused at the is_ref test, because check_expr clears that flag for it, so `v.xy
  // = a` fails while `v.x = a` passes.
  auto writable = [&](ExprId target) {
    check_expr(target);
    const Expr& t = m_.exprs[target];
    if (!t.is_ref) invalid("cannot assign to this expression: it is not a variable or a part of one", t.span);
    if (t.access == Access::Read) {
      invalid(std::string("cannot store into a read-only ") + address_space_name(t.space) + " variable", t.span);
    }
    if (t.type->kind == TypeKind::Atomic) invalid("atomics are written with atomicStore", t.span);
    return t.type;
  };
  switch (s.kind) {
    case StmtKind::Block: {
      // Names declared in the block vanish when it ends, so a sibling block can declare the same
      // names again.
      fn_->scopes.emplace_back();
      for (StmtId c : s.body) check_stmt(c);
      fn_->scopes.pop_back();
      break;
    }
    case StmtKind::VarDecl: {
      Local& l = f.locals[s.local];
      const Type* declared = l.declared ? resolve_type(*l.declared) : nullptr;
      if (l.init != NONE) {
        check_expr(l.init);
        require_value(l.init);
        const Expr& init = m_.exprs[l.init];
        // Matrices, arrays and structures may arrive without a folded value and still be constant.
        // Their elements are looked up when an index or member access asks for them, through
        // composite_element_value.
        if (l.kind == Local::Kind::Const && (!init.value && !(init.type->kind == TypeKind::Matrix ||
                                                                init.type->kind == TypeKind::Array ||
                                                                init.type->kind == TypeKind::Struct))) {
          invalid("the initialiser of const '" + l.name + "' is not a constant expression", init.span);
        }
        // A variable of matrix, array or structure type would pass the test above on its type
        // alone, so references and overrides are refused separately.
        if (l.kind == Local::Kind::Const && (init.is_ref || init.ref == RefKind::Override)) {
          invalid("the initialiser of const '" + l.name + "' is not a constant expression", init.span);
        }
        if (declared) convert(l.init, declared);
        else if (l.kind != Local::Kind::Const) concretize(l.init);
        l.type = m_.exprs[l.init].type;
      } else {
        if (!declared) invalid("variable '" + l.name + "' needs a type or an initialiser", l.span);
        l.type = declared;
      }
      if (l.kind == Local::Kind::Var && (!l.type->constructible() || l.type->kind == TypeKind::Pointer)) {
        invalid("type '" + type_name(l.type) + "' cannot be stored in a function variable", l.span);
      }
      // A let accepts more than a var does: besides constructible types it may hold a pointer, a
      // texture or a sampler.
      const bool handle = l.type->kind == TypeKind::Texture || l.type->kind == TypeKind::Sampler;
      if (l.kind == Local::Kind::Let && !(l.type->constructible() || l.type->kind == TypeKind::Pointer || handle)) {
        invalid("type '" + type_name(l.type) + "' cannot be held by let", l.span);
      }
      // The name is declared after its initialiser has been checked, so in `let x = x + 1;` the
      // right-hand x is the outer one. The local's type is also set by now, and check_expr reads
      // it at later uses.
      declare_local(l.name, l.kind == Local::Kind::Const ? RefKind::Const : RefKind::Local, s.local, l.span);
      break;
    }
    case StmtKind::Assign: {
      const Type* target = writable(s.lhs);
      check_expr(s.rhs);
      require_value(s.rhs);
      // The value adapts to the target and not the reverse: with an f32 variable, `f = 1` turns
      // the literal into an f32.
      convert(s.rhs, target);
      break;
    }
    case StmtKind::Phony:
      check_expr(s.rhs);
      require_value(s.rhs);
      // There is no target to supply a type, so an abstract value falls back to its default
      // concrete one.
      concretize(s.rhs);
      break;
    case StmtKind::CompoundAssign: {
      // `e op= v` is `e = e op v` with e evaluated once: the operator's
      // own rules, and a result of the target's type.
      const Type* target = writable(s.lhs);
      check_expr(s.rhs);
      require_value(s.rhs);
      const Type* result = binary_type(s.op, s.lhs, s.rhs, s.span);
      // No conversion is applied to the result. With a vec3<f32> v, `v *= 2.0` keeps its type, but
      // an f32 multiplied by a vec3<f32> gives a vector and is refused.
      if (result != target) {
        invalid("'" + type_name(target) + "' " + op_spelling(s.op) + "= '" + type_name(m_.exprs[s.rhs].type) +
                    "' gives '" + type_name(result) + "', not the type of the target",
                s.span);
      }
      break;
    }
    case StmtKind::Increment:
    case StmtKind::Decrement: {
      const Type* target = writable(s.lhs);
      // Only the two concrete scalar types match, so floats and integer vectors are refused.
      if (target != t_.i32() && target != t_.u32()) invalid("++ and -- need an i32 or u32 variable", s.span);
      break;
    }
    // There is no require_value here: a function without a result is usually called in just this
    // way.
    case StmtKind::Call: check_expr(s.lhs); break;
    case StmtKind::Return: {
      // continuing_depth is a count that nested loops do not reset, unlike in_continuing. A return
      // is therefore refused even inside a loop that itself sits in a continuing block.
      if (fn_->continuing_depth > 0) invalid("return is not allowed in a continuing block", s.span);
      if (s.rhs == NONE) {
        if (f.result != t_.void_type()) invalid("'" + f.name + "' must return a value", s.span);
        break;
      }
      if (f.result == t_.void_type()) invalid("'" + f.name + "' returns no value", s.span);
      check_expr(s.rhs);
      require_value(s.rhs);
      convert(s.rhs, f.result);
      break;
    }
    case StmtKind::If:
      bool_cond(s.rhs);
      check_stmt(s.block);
      if (s.else_block != NONE) check_stmt(s.else_block);
      break;
    case StmtKind::Switch: {
      check_expr(s.rhs);
      // The selector must be concrete before the cases are visited, because every case value is
      // converted to its type.
      concretize(s.rhs);
      const Type* sel = m_.exprs[s.rhs].type;
      if (sel != t_.i32() && sel != t_.u32()) invalid("switch selectors are i32 or u32", m_.exprs[s.rhs].span);
      std::set<std::int64_t> seen;
      int defaults = 0;
      for (const SwitchCase& c : s.cases) {
        if (c.has_default) ++defaults;
        for (ExprId x : c.selectors) {
          check_expr(x);
          convert(x, sel);
          const Expr& v = m_.exprs[x];
          // An override has no folded value, so it cannot be a case selector. The next line
          // dereferences the value and relies on invalid not returning.
          if (!v.value) invalid("case selectors must be constants", v.span);
          // Duplicates are found after conversion and across all cases, so `1` and `1i` in an i32
          // switch collide.
          if (!seen.insert(v.value->parts[0].i).second) invalid("duplicate case selector", v.span);
        }
        // Raising the depth makes break legal in the case body, even when the switch stands in a
        // continuing block.
        ++fn_->switch_depth;
        check_stmt(c.body);
        --fn_->switch_depth;
      }
      if (defaults != 1) invalid("a switch needs exactly one default", s.span);
      break;
    }
    case StmtKind::Loop: {
      ++fn_->loop_depth;
      // switch_depth counts only switches inside the nearest loop. If it were not zeroed, a loop
      // within a switch would let a plain break in its continuing block pass as the switch's own.
      const int saved_switch = fn_->switch_depth;
      const bool saved_continuing = std::exchange(fn_->in_continuing, false);  // a loop inside a continuing block owns its breaks
      fn_->switch_depth = 0;
      fn_->scopes.emplace_back();
      // The body's statements are visited here and not through check_stmt(s.block), which would
      // close their scope. That scope has to stay open, because the continuing block may read
      // names declared in the body.
      for (StmtId c : m_.stmts[s.block].body) check_stmt(c);
      if (s.continuing != NONE) {
        ++fn_->continuing_depth;
        fn_->in_continuing = true;
        check_stmt(s.continuing);
        fn_->in_continuing = false;
        --fn_->continuing_depth;
        // A continue must not skip a declaration the continuing block
        // reads: the value would not exist on that path.
        const std::vector<StmtId>& body = m_.stmts[s.block].body;
        std::set<std::uint32_t> later;
        // Walking backwards means that, at statement j, `later` holds exactly the top-level
        // declarations that follow it. For `if (c) { continue; } let x = 1;` with x read in the
        // continuing block, the let is stored at j = 1 and the continue is caught at j = 0.
        // Declarations in nested blocks are out of scope there and need no entry.
        for (std::size_t j = body.size(); j-- > 0;) {
          const StmtId k = find_continue(m_, body[j]);
          if (k != NONE && !later.empty() && stmt_uses_local(m_, f, s.continuing, later)) {
            for (std::uint32_t l : later) {
              // The whole set matched, so at least one single local does. Testing them one at a
              // time finds the name to report.
              if (stmt_uses_local(m_, f, s.continuing, {l})) {
                invalid("this continue skips the declaration of '" + f.locals[l].name +
                            "', which the continuing block uses",
                        m_.stmts[k].span);
              }
            }
          }
          // Added after the test, since a declaration matters only to a continue that comes before
          // it. Const locals go in as well, but uses_local does not match them.
          if (m_.stmts[body[j]].kind == StmtKind::VarDecl) later.insert(m_.stmts[body[j]].local);
        }
      }
      fn_->scopes.pop_back();
      fn_->switch_depth = saved_switch;
      fn_->in_continuing = saved_continuing;
      --fn_->loop_depth;
      break;
    }
    case StmtKind::For: {
      // This scope holds the loop variable for the condition, the update and the body. The body
      // block opens another one, so it may declare the same name again.
      fn_->scopes.emplace_back();
      if (s.init != NONE) check_stmt(s.init);
      if (s.rhs != NONE) bool_cond(s.rhs);
      if (s.update != NONE) check_stmt(s.update);
      ++fn_->loop_depth;
      const int saved_switch = fn_->switch_depth;
      const bool saved_continuing = std::exchange(fn_->in_continuing, false);  // a loop inside a continuing block owns its breaks
      fn_->switch_depth = 0;
      check_stmt(s.block);
      fn_->switch_depth = saved_switch;
      fn_->in_continuing = saved_continuing;
      --fn_->loop_depth;
      fn_->scopes.pop_back();
      break;
    }
    case StmtKind::While: {
      bool_cond(s.rhs);
      ++fn_->loop_depth;
      const int saved_switch = fn_->switch_depth;
      const bool saved_continuing = std::exchange(fn_->in_continuing, false);  // a loop inside a continuing block owns its breaks
      fn_->switch_depth = 0;
      check_stmt(s.block);
      fn_->switch_depth = saved_switch;
      fn_->in_continuing = saved_continuing;
      --fn_->loop_depth;
      break;
    }
    case StmtKind::Break:
      if (fn_->loop_depth == 0 && fn_->switch_depth == 0) invalid("break outside a loop or switch", s.span);
      // Inside a switch nested in the continuing block, switch_depth is above zero and the break
      // belongs to that switch, so it passes.
      if (fn_->in_continuing && fn_->switch_depth == 0) invalid("use 'break if' to leave from a continuing block", s.span);
      break;
    case StmtKind::BreakIf: bool_cond(s.rhs); break;
    case StmtKind::Continue:
      if (fn_->loop_depth == 0) invalid("continue outside a loop", s.span);
      // A nested loop clears in_continuing, so its own continue is accepted. A switch does not
      // clear it, so a continue in a case within the continuing block is still refused.
      if (fn_->in_continuing) invalid("continue is not allowed in a continuing block", s.span);
      break;
    case StmtKind::Discard: break;
    case StmtKind::ConstAssert: {
      check_expr(s.rhs);
      const Expr& x = m_.exprs[s.rhs];
      // The value must be known now, so an override expression is refused even though it has type
      // bool. The folded bool is held as an integer, with 0 for false.
      if (x.type != t_.boolean() || !x.value) invalid("const_assert needs a constant bool", x.span);
      if (x.value->parts[0].i == 0) invalid("const_assert failed", x.span);
      break;
    }
  }
  // The test runs once per function, when the outermost block has been checked, because only that
  // statement's id equals f.body.
  if (id == f.body && f.result != t_.void_type() && !never_falls_through(m_, id)) {
    invalid("'" + f.name + "' must end with a return statement", f.span);
  }
}

// ---- expressions

namespace {

// An index or member access inherits the memory of its base; through a
// pointer value it names the pointed-to memory. Returns the accessed type.
const Type* access_through(Expr& self, const Expr& base) {
  // This is what lets `p.x` and `p[i]` work on a pointer p without an explicit dereference. The
  // space and access come from the pointer type, so a store through a read-only pointer is still
  // refused.
  if (base.type->kind == TypeKind::Pointer && !base.is_ref) {
    self.is_ref = true;
    self.space = base.type->space;
    self.access = base.type->access;
    return base.type->elem;
  }
  // For a plain value is_ref is false, and the part taken from it is then a value too, which
  // cannot be assigned or addressed.
  self.is_ref = base.is_ref;
  self.space = base.space;
  self.access = base.access;
  return base.type;
}

// Both letter sets map to the same positions 0 to 3, and -1 means any other character. Mixing the
// sets, as in `xg`, has to be caught by the caller.
int swizzle_index(char c) {
  switch (c) {
    case 'x': case 'r': return 0;
    case 'y': case 'g': return 1;
    case 'z': case 'b': return 2;
    case 'w': case 'a': return 3;
    default: return -1;
  }
}

}  // namespace

void Checker::check_expr(ExprId id) {
  // A set type marks the node as done. A second pass would also append to the swizzle list and
  // record the globals again.
  if (m_.exprs[id].type) return;  // shared nodes (const initialisers) are checked once
  Expr& e = m_.exprs[id];
  switch (e.kind) {
    case ExprKind::Literal: {
      const Scalar& l = e.literal;
      switch (l.kind) {
        case TypeKind::Bool: e.type = t_.boolean(); break;
        case TypeKind::AbstractInt: e.type = t_.abstract_int(); break;
        case TypeKind::AbstractFloat: e.type = t_.abstract_float(); break;
        case TypeKind::I32:
          e.type = t_.i32();
          // 2147483647i passes and 2147483648i fails. A minus sign is a separate Unary node, so it
          // does not rescue `-2147483648i`.
          if (l.i > 0x7FFFFFFF) invalid("i32 literal out of range", e.span);
          break;
        case TypeKind::U32: e.type = t_.u32(); break;
        case TypeKind::F32: e.type = t_.f32(); break;
        case TypeKind::F16:
          if (std::find(m_.enables.begin(), m_.enables.end(), "f16") == m_.enables.end()) {
            invalid("f16 literals need 'enable f16;'", e.span);
          }
          e.type = t_.f16();
          break;
        default: e.type = t_.abstract_int(); break;
      }
      e.value = ConstValue{e.type, {l}};
      break;
    }
    case ExprKind::Ident: {
      if (!lookup(e.name, e)) invalid("unresolved identifier '" + e.name + "'", e.span);
      switch (e.ref) {
        case RefKind::Local: {
          const Local& l = m_.functions[fn_->index].locals[e.decl];
          e.type = l.type;
          // Only a var names memory. A let is a value, so assigning to it or taking its address
          // fails for want of is_ref.
          if (l.kind == Local::Kind::Var) {
            e.is_ref = true;
            e.space = AddressSpace::Function;
            e.access = Access::ReadWrite;
          }
          break;
        }
        case RefKind::Param: e.type = m_.functions[fn_->index].params[e.decl].type; break;
        case RefKind::Const:
          if (e.local_const) {
            const Local& l = m_.functions[fn_->index].locals[e.decl];
            e.type = l.type;
            // The initialiser was already converted to any declared type by the VarDecl case, so
            // its value agrees with l.type.
            e.value = m_.exprs[l.init].value;
          } else {
            // The constant is resolved before its type and value are read, as it may not have been
            // processed yet. Globals and overrides follow the same order.
            resolve_const(e.decl);
            e.type = m_.consts[e.decl].type;
            e.value = m_.consts[e.decl].value;
          }
          break;
        case RefKind::Override:
          resolve_global(e.decl);
          e.type = m_.globals[e.decl].type;
          use_global(e.decl);
          break;
        case RefKind::Global: {
          if (!fn_) invalid("'" + e.name + "' is a variable; module-scope declarations cannot use it", e.span);
          resolve_global(e.decl);
          const Global& g = m_.globals[e.decl];
          e.type = g.type;
          // Textures and samplers live in the Handle space and act as values, so they cannot be
          // assigned and `&` does not apply to them.
          e.is_ref = g.space != AddressSpace::Handle;
          e.space = g.space;
          e.access = g.access;
          use_global(e.decl);
          break;
        }
        case RefKind::Function: invalid("function '" + e.name + "' is not a value", e.span);
        case RefKind::TypeCtor: invalid("type '" + e.name + "' is not a value", e.span);
        case RefKind::None: case RefKind::Builtin: invalid("unresolved identifier '" + e.name + "'", e.span);
      }
      break;
    }
    case ExprKind::Call: check_call(id); break;
    case ExprKind::Index: {
      const ExprId b = e.args[0], x = e.args[1];
      check_expr(b);
      check_expr(x);
      Expr& self = m_.exprs[id];
      const Expr& base = m_.exprs[b];
      const Expr& index = m_.exprs[x];
      if (!index.type->is_integer_scalar()) invalid("an index must be i32 or u32, not '" + type_name(index.type) + "'", index.span);
      // A constant index of 0 or more becomes u32. A negative one becomes i32, so it keeps its
      // sign and is refused by the bounds check below.
      if (index.type->is_abstract()) convert(x, index.value && index.value->parts[0].i >= 0 ? t_.u32() : t_.i32());
      const Type* bt = access_through(self, base);
      std::uint32_t bound = 0;
      switch (bt->kind) {
        case TypeKind::Vector: self.type = bt->elem; bound = bt->width; break;
        // Indexing a matrix selects a column: a mat4x3 has width 4, which bounds the index, and
        // each column is a vector of 3 rows.
        case TypeKind::Matrix: self.type = t_.vector(bt->elem, bt->rows); bound = bt->width; break;
        case TypeKind::Array: self.type = bt->elem; bound = bt->count; break;
        case TypeKind::BindingArray: self.type = bt->elem; bound = bt->count; break;
        default: invalid("cannot index a value of type '" + type_name(bt) + "'", self.span);
      }
      const Expr& idx = m_.exprs[x];
      if (idx.value) {
        const std::int64_t k = idx.value->parts[0].i;
        // A bound of 0 stands for a length not known here, so only negative indices can be refused
        // in that case.
        if (k < 0 || (bound != 0 && k >= bound)) {
          invalid("index " + std::to_string(k) + " is out of bounds for '" + type_name(bt) + "'", idx.span);
        }
        if (base.value && bt->kind == TypeKind::Vector) {
          self.value = ConstValue{self.type, {base.value->parts[static_cast<std::size_t>(k)]}};
        } else if (base.value && bt->kind == TypeKind::Matrix) {
          // Columns are stored one after another: with 3 rows, column 2 is made of parts 6 to 8.
          const auto first = base.value->parts.begin() + k * bt->rows;
          self.value = ConstValue{self.type, std::vector<Scalar>(first, first + bt->rows)};
        } else if (bt->kind == TypeKind::Array || bt->kind == TypeKind::Matrix) {
          if (auto v = composite_element_value(b, k, m_.exprs[id].type)) m_.exprs[id].value = std::move(*v);
        }
      } else if (bt->is_abstract() && !base.is_ref) {
        // A run-time index makes the access a run-time value: the abstract
        // vector (or matrix) it reads takes its concrete type first.
        concretize(b);
        // self.type was taken from the abstract element earlier, so it is worked out again from
        // the concrete base. For `vec3(1, 2, 3)[i]` the result is then i32.
        const Type* ct = m_.exprs[b].type;
        m_.exprs[id].type = ct->kind == TypeKind::Matrix ? t_.vector(ct->elem, ct->rows) : ct->elem;
      }
      break;
    }
    case ExprKind::Member: {
      const ExprId b = e.args[0];
      check_expr(b);
      Expr& self = m_.exprs[id];
      const Expr& base = m_.exprs[b];
      const Type* bt = access_through(self, base);
      if (bt->kind == TypeKind::Struct) {
        const int k = bt->structure->find(self.name);
        if (k < 0) invalid("no member named '" + self.name + "' in '" + type_name(bt) + "'", self.span);
        self.member_index = k;
        self.type = bt->structure->members[static_cast<std::size_t>(k)].type;
        if (base.value) {
          // A structure value (frexp's, modf's) holds its members' components in order.
          std::size_t first = 0;
          // Skips the components of the members before k. With two vec2 members, member 1 starts
          // at part 2 and takes 2 parts.
          for (int j = 0; j < k; ++j) first += component_count(bt->structure->members[static_cast<std::size_t>(j)].type);
          const auto from = base.value->parts.begin() + static_cast<std::ptrdiff_t>(first);
          self.value = ConstValue{self.type, std::vector<Scalar>(from, from + static_cast<std::ptrdiff_t>(component_count(self.type)))};
        } else if (auto v = composite_element_value(b, k, self.type)) {
          m_.exprs[id].value = std::move(*v);
        }
        break;
      }
      if (bt->kind != TypeKind::Vector) invalid("type '" + type_name(bt) + "' has no members", self.span);
      const std::string& sw = self.name;
      if (sw.empty() || sw.size() > 4) invalid("invalid swizzle '" + sw + "'", self.span);
      // One letter from rgba commits the whole swizzle to that set, so the loop refuses any xyzw
      // letter beside it.
      const bool rgba = sw.find_first_of("rgba") != std::string::npos;
      for (char c : sw) {
        const int k = swizzle_index(c);
        const bool c_rgba = c == 'r' || c == 'g' || c == 'b' || c == 'a';
        // The width test depends on the vector: `z` is position 2, which is valid for a vec3 but
        // not for a vec2.
        if (k < 0 || c_rgba != rgba || static_cast<std::uint32_t>(k) >= bt->width) {
          invalid("invalid swizzle '" + sw + "' for '" + type_name(bt) + "'", self.span);
        }
        self.swizzle.push_back(static_cast<std::uint32_t>(k));
      }
      self.type = sw.size() == 1 ? bt->elem : t_.vector(bt->elem, static_cast<std::uint32_t>(sw.size()));
      // A single component still refers to memory and can be assigned. Several components form a
      // new vector, which is a value.
      if (sw.size() > 1) self.is_ref = false;
      if (base.value) {
        ConstValue v{self.type, {}};
        // Components are picked in the order written and may repeat: `zx` of (1, 2, 3) gives (3,
        // 1).
        for (std::uint32_t k : self.swizzle) v.parts.push_back(base.value->parts[k]);
        self.value = v;
      }
      break;
    }
    case ExprKind::Unary: {
      const ExprId a = e.args[0];
      check_expr(a);
      Expr& self = m_.exprs[id];
      const Expr& x = m_.exprs[a];
      switch (self.op) {
        case Op::AddressOf: {
          if (!x.is_ref) invalid("cannot take the address of a value", self.span);
          // A lone component keeps is_ref so that it can be assigned, so it needs its own refusal
          // here. Structure members leave the swizzle list empty and pass.
          if (x.kind == ExprKind::Member && !x.swizzle.empty()) invalid("cannot take the address of a vector component", self.span);
          if (x.kind == ExprKind::Index && m_.exprs[x.args[0]].type->kind == TypeKind::Vector) {
            invalid("cannot take the address of a vector component", self.span);
          }
          self.type = t_.pointer(x.space, x.type, x.access);
          return;
        }
        case Op::Deref:
          if (x.type->kind != TypeKind::Pointer || x.is_ref) invalid("only pointers can be dereferenced", self.span);
          self.type = x.type->elem;
          self.is_ref = true;
          self.space = x.type->space;
          self.access = x.type->access;
          return;
        case Op::Neg: {
          // The scalar is inspected so that vectors follow the same rule: vec2<u32> is refused
          // just as u32 is.
          const Type* s = x.type->scalar();
          if (!is_numeric_type(x.type) || s->kind == TypeKind::U32) invalid("cannot negate '" + type_name(x.type) + "'", self.span);
          break;
        }
        case Op::Not:
          if (!is_bool_type(x.type)) invalid("'!' needs bool, not '" + type_name(x.type) + "'", self.span);
          break;
        case Op::BitNot:
          if (!is_integer_type(x.type)) invalid("'~' needs integers, not '" + type_name(x.type) + "'", self.span);
          break;
        default: break;
      }
      // The operand's type carries over, so `-1` stays abstract and can still become i32 or f32
      // later.
      self.type = x.type;
      if (x.value) self.value = evaluate([&] { return fold_unary(self.op, *x.value, self.span); });
      break;
    }
    case ExprKind::Binary: {
      const ExprId a = e.args[0], b = e.args[1];
      const Op op = e.op;
      check_expr(a);
      // `false && x` and `true || x` do not evaluate x: its evaluation
      // errors (a division by zero, an overflow) are not errors here.
      const auto& left = m_.exprs[a].value;
      // The left side decides the result when it is false for && or true for ||. For `false && x`
      // both sides of the comparison are false, so it holds; for `true && x` they differ and x is
      // evaluated as usual.
      const bool decided = (op == Op::LogicalAnd || op == Op::LogicalOr) && left && left->type == t_.boolean() &&
                           (left->parts[0].i != 0) == (op == Op::LogicalOr);
      // A counter and not a flag, so nested decided operators unwind correctly. The right side is
      // still checked for names and types.
      skip_evaluation_ += decided ? 1 : 0;
      check_expr(b);
      skip_evaluation_ -= decided ? 1 : 0;
      require_value(a);
      require_value(b);
      const Span span = e.span;
      const Type* result = binary_type(op, a, b, span);
      Expr& out = m_.exprs[id];
      out.type = result;
      out.value = fold_binary_operands(op, a, b, result, span);
      break;
    }
  }
}

void Checker::check_call(ExprId id) {
  Expr& e = m_.exprs[id];
  // bitcast also carries a type but is not a constructor, so it continues to the name lookup
  // below.
  if (e.ctor && e.ctor->name != "bitcast") {
    const Type* t = resolve_type(*e.ctor);
    check_constructor(id, t);
    return;
  }
  // A scratch node, so that e keeps its own ref and decl if the name turns out to be a type or a
  // builtin. Looking here before check_builtin lets a user declaration hide a builtin of the same
  // name.
  Expr probe;
  if (lookup(e.name, probe)) {
    if (probe.ref == RefKind::Function) {
      const std::uint32_t callee = probe.decl;
      // Without a current function this is a module-scope initialiser or similar, and user
      // functions cannot be called from there.
      if (!fn_) invalid("function '" + e.name + "' cannot be called here", e.span);
      // The callee is checked first, before its stage, parameter types and result are read below.
      check_body(callee);
      fn_->callees.push_back(callee);
      const Function& f = m_.functions[callee];
      if (f.stage != Stage::None) invalid("entry point '" + f.name + "' cannot be called", e.span);
      const std::vector<ExprId> args = e.args;
      if (args.size() != f.params.size()) {
        invalid("'" + f.name + "' takes " + std::to_string(f.params.size()) + " arguments, not " +
                    std::to_string(args.size()),
                e.span);
      }
      for (std::size_t k = 0; k < args.size(); ++k) {
        check_expr(args[k]);
        require_value(args[k]);
        // Pointers to parts of variables are fine too (the writer passes
        // buffer and part pointers in forms SPIR-V takes).
        convert(args[k], f.params[k].type);
      }
      Expr& self = m_.exprs[id];
      self.ref = RefKind::Function;
      self.decl = callee;
      self.type = f.result;
      return;
    }
    if (probe.ref == RefKind::TypeCtor) {
      const Type* t = nullptr;
      auto f = module_scope_.find(e.name);
      // The lookup reported both kinds as TypeCtor, so the entry is read again to choose the
      // table. Either way the type is resolved before it is used.
      if (f->second.kind == DeclRef::Kind::Struct) {
        resolve_struct(f->second.index);
        t = m_.structs[f->second.index].type;
      } else {
        resolve_alias(f->second.index);
        t = m_.aliases[f->second.index].type;
      }
      check_constructor(id, t);
      return;
    }
    // A variable or constant with the name of a builtin lands here: after `let min = 1;`, a call
    // `min(a, b)` is refused and does not reach the builtin.
    invalid("'" + e.name + "' is not a function", e.span);
  }
  // No declaration has this name, so it is left to the builtin functions.
  check_builtin(id);
}

}  // namespace kelvo::gpu_core::wgsl
