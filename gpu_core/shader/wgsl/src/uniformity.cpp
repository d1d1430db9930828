// Uniformity of barriers, derivatives and subgroup operations. A value's
// taint (`Taint`) says whether it may differ between invocations and, in a
// function that is not an entry point, which arguments it is as uniform as:
// argument k itself, or what pointer argument k points at when the call
// begins. Control flow carries the
// taint of the conditions it depends on; a barrier, a derivative, an
// implicit-level sample or a subgroup operation under non-uniform control
// is refused, unless a diagnostic filter lowers its rule
// (derivative_uniformity, subgroup_uniformity) to info or warning: then it
// is a finding of that severity, and callers that break the requirement
// report it at the same severity. Functions report which parameters must
// be uniform, how uniform their result is and what they leave behind their
// function and private pointer parameters, so callers check and follow
// their arguments.
//
// Function-scope variables are followed statement by statement: a store
// replaces what the variable held (a store to a part of it adds to it), the
// two arms of a branch join, and loops repeat until their entry state stops
// growing. Pointers declared with `let` stand for the variable they point
// at. Reads of module-scope variables that invocations may write (private,
// workgroup and read_write storage) may differ between invocations, except
// through workgroupUniformLoad, whose pointer must itself be uniform;
// uniform, read-only storage and handle variables read as uniform.

#include <algorithm>
#include <functional>
#include <map>

#include "checker.hpp"

namespace kelvo::gpu_core::wgsl {

namespace {

const Taint NONUNIFORM = Taint::nonuniform();

bool subgroup_operation(const std::string& name) {
  return name.rfind("subgroup", 0) == 0 || name.rfind("quad", 0) == 0;
}

bool needs_uniform_control(const std::string& name) {
  static constexpr std::string_view NAMES[] = {
      "workgroupBarrier", "storageBarrier", "textureBarrier", "workgroupUniformLoad", "textureSample",
      "textureSampleBias", "textureSampleCompare", "dpdx", "dpdxCoarse", "dpdxFine", "dpdy", "dpdyCoarse",
      "dpdyFine", "fwidth", "fwidthCoarse", "fwidthFine"};
  return subgroup_operation(name) || std::find(std::begin(NAMES), std::end(NAMES), name) != std::end(NAMES);
}

// The rule a requirement falls under, whose severity a diagnostic filter
// may lower: derivatives and implicit-level sampling fall under
// derivative_uniformity, subgroup and quad operations under
// subgroup_uniformity; barriers are always errors (no rule).
const char* filtered_rule(const std::string& name) {
  if (name.rfind("dpd", 0) == 0 || name.rfind("fwidth", 0) == 0 || name.rfind("textureSample", 0) == 0) {
    return "derivative_uniformity";
  }
  if (subgroup_operation(name)) return "subgroup_uniformity";
  return nullptr;
}

int lowered_slot(Severity s) { return s == Severity::Info ? 0 : 1; }
Severity lowered_severity(int slot) { return slot == 0 ? Severity::Info : Severity::Warning; }

// Whether control can leave a statement other than by falling out of it:
// a return, continue or break (breaks only when `breaks` leave the
// construct in question; a switch's own breaks never do).
bool has_return(const Module& m, StmtId id) {
  if (id == NONE) return false;
  const Stmt& s = m.stmts[id];
  switch (s.kind) {
    case StmtKind::Return: return true;
    case StmtKind::Block:
      return std::any_of(s.body.begin(), s.body.end(), [&](StmtId c) { return has_return(m, c); });
    case StmtKind::If: return has_return(m, s.block) || has_return(m, s.else_block);
    case StmtKind::Switch:
      return std::any_of(s.cases.begin(), s.cases.end(), [&](const SwitchCase& c) { return has_return(m, c.body); });
    case StmtKind::Loop: case StmtKind::For: case StmtKind::While:
      return has_return(m, s.block) || has_return(m, s.continuing);
    default: return false;
  }
}

bool escapes(const Module& m, StmtId id, bool breaks) {
  const Stmt& s = m.stmts[id];
  switch (s.kind) {
    case StmtKind::Return: case StmtKind::Continue: return true;
    case StmtKind::Break: case StmtKind::BreakIf: return breaks;
    case StmtKind::Block:
      return std::any_of(s.body.begin(), s.body.end(), [&](StmtId c) { return escapes(m, c, breaks); });
    case StmtKind::If: return escapes(m, s.block, breaks) || (s.else_block != NONE && escapes(m, s.else_block, breaks));
    case StmtKind::Switch:
      return std::any_of(s.cases.begin(), s.cases.end(), [&](const SwitchCase& c) { return escapes(m, c.body, false); });
    case StmtKind::Loop: case StmtKind::For: case StmtKind::While: return has_return(m, id);  // its own breaks stay inside
    default: return false;
  }
}

// Whether control never falls out of a statement, so what follows it in
// its block is statically unreachable (and not analysed).
bool ends(const Module& m, StmtId id) {
  const Stmt& s = m.stmts[id];
  switch (s.kind) {
    case StmtKind::Return: case StmtKind::Break: case StmtKind::Continue: return true;
    case StmtKind::Block: return std::any_of(s.body.begin(), s.body.end(), [&](StmtId c) { return ends(m, c); });
    case StmtKind::If: return s.else_block != NONE && ends(m, s.block) && ends(m, s.else_block);
    default: return false;
  }
}

bool uniform_builtin(const std::optional<std::string>& b) {
  return b && (*b == "workgroup_id" || *b == "workgroup_index" || *b == "num_workgroups" || *b == "subgroup_size" || *b == "num_subgroups");
}

// Whether every invocation reads the same through a variable or pointer of
// this address space and access mode (nobody can write it meanwhile).
bool read_only_space(AddressSpace space, Access access) {
  return space == AddressSpace::Uniform || space == AddressSpace::Handle ||
         (space == AddressSpace::Storage && access == Access::Read);
}

// The memory a reference or pointer expression names.
struct Place {
  enum class Kind : std::uint8_t { Tracked, Shared, Unknown } kind = Kind::Unknown;
  std::uint32_t slot = 0;     // Tracked: index into the state
  bool whole = true;          // the whole variable, not a part of it
  bool read_only = false;     // Shared: no invocation writes it
  Taint address;  // taint of the indices on the way
};

using State = std::vector<Taint>;

void join(State& into, const State& other) {
  for (std::size_t i = 0; i < into.size(); ++i) into[i] |= other[i];
}

class FunctionUniformity {
public:
  FunctionUniformity(Module& m, Function& f)
      : m_(m), f_(f), params_at_(static_cast<std::uint32_t>(f.locals.size())), aliases_(f.locals.size()) {
    f_.pointer_param_taint.assign(f_.params.size(), Taint{});
  }

  void run() {
    for (int round = 0; round < 16; ++round) {
      changed_ = false;
      state_.assign(params_at_ + f_.params.size(), Taint{});
      for (std::uint32_t k = 0; k < f_.params.size(); ++k) state_[params_at_ + k] = Taint::contents_of(k);
      Taint control;
      stmt(f_.body, control);
      leave();
      if (!changed_) break;
    }
  }

private:
  void grow(Taint& slot, const Taint& t) {
    if (slot.grow(t)) changed_ = true;
  }

  // The severity of a rule here: the innermost filter of the enclosing
  // statements, then the function's, then the module's; error by default.
  Severity severity(const std::string& rule) const {
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) {
      for (const DiagnosticFilter& d : **it) {
        if (d.rule == rule) return d.severity;
      }
    }
    for (const auto* list : {&f_.diagnostics, &m_.diagnostics}) {
      for (auto it = list->rbegin(); it != list->rend(); ++it) {
        if (it->rule == rule) return it->severity;
      }
    }
    return Severity::Error;
  }

  // A finding of a lowered rule, once per place and text.
  void report(Severity level, const std::string& message, Span span) {
    auto same = [&](const Warning& w) { return w.span.offset == span.offset && w.message == message; };
    if (std::none_of(m_.warnings.begin(), m_.warnings.end(), same)) m_.warnings.push_back(Warning{level, message, span, 0, 0});
  }

  // `rule` is the filterable rule the requirement falls under, or null.
  void require_uniform(const std::string& what, const Taint& control, Span span, const char* rule = nullptr) {
    const Severity level = rule != nullptr ? severity(rule) : Severity::Error;
    if (level == Severity::Off) return;
    if (level != Severity::Error) {
      require_lowered(lowered_slot(level), what, control, span);
      return;
    }
    f_.needs_uniform_flow = true;
    if (control.is_nonuniform()) invalid("'" + what + "' must only be called from uniform control flow", span);
    grow(f_.uniform_params, control.params_only());
  }

  // Reported, not refused; callers inherit the requirement at the same
  // severity, whatever filters they have, as the finding's own place says.
  void require_lowered(int slot, const std::string& what, const Taint& control, Span span) {
    if (control.is_nonuniform()) report(lowered_severity(slot), "'" + what + "' must only be called from uniform control flow", span);
    f_.lowered_uniform_flow[slot] = true;
    grow(f_.lowered_uniform_params[slot], control.params_only());
  }

  // What pointer parameters hold when the function returns.
  void leave() {
    for (std::uint32_t k = 0; k < f_.params.size(); ++k) {
      if (pointer_tracked(f_.params[k].type)) grow(f_.pointer_param_taint[k], state_[params_at_ + k]);
    }
  }

  static bool pointer_tracked(const Type* t) {
    return t != nullptr && t->kind == TypeKind::Pointer &&
           (t->space == AddressSpace::Function || t->space == AddressSpace::Private);
  }

  bool is_pointer(ExprId id) const {
    const Expr& e = m_.exprs[id];
    return !e.is_ref && e.type != nullptr && e.type->kind == TypeKind::Pointer;
  }

  // The memory a reference expression, or the pointer a pointer expression
  // holds, names.
  Place place(ExprId id, const Taint& control) {
    const Expr& e = m_.exprs[id];
    switch (e.kind) {
      case ExprKind::Ident:
        switch (e.ref) {
          case RefKind::Local: {
            const Local& l = f_.locals[e.decl];
            if (l.kind == Local::Kind::Var) return Place{Place::Kind::Tracked, e.decl, true, false, {}};
            if (aliases_[e.decl]) return *aliases_[e.decl];
            break;
          }
          case RefKind::Param: {
            const Type* t = f_.params[e.decl].type;
            if (t == nullptr || t->kind != TypeKind::Pointer) break;
            if (pointer_tracked(t)) {
              return Place{Place::Kind::Tracked, params_at_ + e.decl, true, false, Taint::value_of(e.decl)};
            }
            return Place{Place::Kind::Shared, 0, true, read_only_space(t->space, t->access), Taint::value_of(e.decl)};
          }
          case RefKind::Global: {
            const Global& g = m_.globals[e.decl];
            return Place{Place::Kind::Shared, 0, true, read_only_space(g.space, g.access), {}};
          }
          default: break;
        }
        break;
      case ExprKind::Index: {
        Place p = place(e.args[0], control);
        p.address |= value(e.args[1], control);
        p.whole = false;
        return p;
      }
      case ExprKind::Member: {
        Place p = place(e.args[0], control);
        p.whole = false;
        return p;
      }
      case ExprKind::Unary:
        if (e.op == Op::Deref || e.op == Op::AddressOf) return place(e.args[0], control);
        break;
      default: break;
    }
    Place unknown;
    unknown.address = value(id, control);
    return unknown;
  }

  // How uniform what a place holds is.
  Taint contents(const Place& p) const {
    switch (p.kind) {
      case Place::Kind::Tracked: return state_[p.slot] | p.address;
      case Place::Kind::Shared: return p.read_only ? p.address : NONUNIFORM;
      case Place::Kind::Unknown: break;
    }
    return NONUNIFORM;
  }

  void store(const Place& p, const Taint& v) {
    if (p.kind != Place::Kind::Tracked) return;
    if (p.whole) {
      state_[p.slot] = v;
    } else {
      state_[p.slot] |= v | p.address;
    }
  }

  Taint call(const Expr& e, const Taint& control) {
    if (e.ref == RefKind::Function) return call_function(e, control);
    Taint all;
    if (e.ref == RefKind::Builtin && e.name == "workgroupUniformLoad" && !e.args.empty()) {
      require_uniform(e.name, control, e.span);
      const Taint address = place(e.args[0], control).address;
      if (address.is_nonuniform()) invalid("the pointer given to 'workgroupUniformLoad' must be uniform", m_.exprs[e.args[0]].span);
      grow(f_.uniform_params, address);
      return {};
    }
    for (ExprId a : e.args) all |= value(a, control);
    if (e.ref == RefKind::Builtin) {
      if (needs_uniform_control(e.name)) require_uniform(e.name, control, e.span, filtered_rule(e.name));
      // A subgroup's result differs from one subgroup to the next.
      if (e.name.rfind("atomic", 0) == 0 || subgroup_operation(e.name)) return NONUNIFORM;
    }
    return all;
  }

  Taint call_function(const Expr& e, const Taint& control) {
    Function& callee = m_.functions[e.decl];
    const std::size_t n = e.args.size();
    std::vector<Taint> values(n), held(n);
    std::vector<std::optional<Place>> places(n);
    for (std::size_t k = 0; k < n; ++k) {
      const ExprId a = e.args[k];
      if (is_pointer(a)) {
        Place p = place(a, control);
        values[k] = p.address;
        held[k] = contents(p);
        places[k] = p;
      } else {
        values[k] = value(a, control);
      }
    }
    // A callee's taint in terms of these arguments.
    auto substitute = [&](const Taint& t) {
      Taint r = t.is_nonuniform() ? NONUNIFORM : Taint{};
      t.for_each_param([&](std::uint32_t k) {
        if (k >= n) return;
        if (t.follows_value(k)) r |= values[k];
        if (t.follows_contents(k)) r |= held[k];
      });
      return r;
    };
    if (callee.needs_uniform_flow) require_uniform(callee.name, control, e.span);
    for (int slot = 0; slot < 2; ++slot) {
      if (callee.lowered_uniform_flow[slot]) require_lowered(slot, callee.name, control, e.span);
    }
    for (int slot = 0; slot < 2; ++slot) {
      callee.lowered_uniform_params[slot].for_each_param([&](std::uint32_t k) {
        if (k >= n) return;
        const Taint t = substitute(callee.lowered_uniform_params[slot].of_param(k));
        if (t.is_nonuniform()) {
          report(lowered_severity(slot), "argument " + std::to_string(k + 1) + " of '" + callee.name + "' must be uniform",
                 m_.exprs[e.args[k]].span);
        }
        grow(f_.lowered_uniform_params[slot], t.params_only());
      });
    }
    callee.uniform_params.for_each_param([&](std::uint32_t k) {
      if (k >= n) return;
      const Taint t = substitute(callee.uniform_params.of_param(k));
      if (t.is_nonuniform()) {
        invalid("argument " + std::to_string(k + 1) + " of '" + callee.name + "' must be uniform", m_.exprs[e.args[k]].span);
      }
      grow(f_.uniform_params, t);
    });
    const Taint result = substitute(callee.result_taint);
    // What the callee left behind its pointer parameters.
    for (std::size_t k = 0; k < n && k < callee.pointer_param_taint.size(); ++k) {
      if (!places[k] || !pointer_tracked(callee.params[k].type)) continue;
      const Taint& left = callee.pointer_param_taint[k];
      if (left == Taint::contents_of(static_cast<std::uint32_t>(k))) continue;  // never written
      store(*places[k], substitute(left) | control);
    }
    return result;
  }

  Taint value(ExprId id, const Taint& control) {
    const Expr& e = m_.exprs[id];
    if (e.value) return {};
    switch (e.kind) {
      case ExprKind::Literal: return {};
      case ExprKind::Ident:
        switch (e.ref) {
          case RefKind::Local:
            if (aliases_[e.decl]) return aliases_[e.decl]->address;  // the pointer itself
            return state_[e.decl];
          case RefKind::Param: {
            const Param& p = f_.params[e.decl];
            if (f_.stage == Stage::None) return Taint::value_of(e.decl);
            return uniform_builtin(p.io.builtin) ? Taint{} : NONUNIFORM;
          }
          case RefKind::Global: return contents(place(id, control));
          default: return {};
        }
      case ExprKind::Call: return call(e, control);
      case ExprKind::Index: case ExprKind::Member:
        if (e.is_ref) return contents(place(id, control));
        // A part of a value.
        return e.kind == ExprKind::Index ? value(e.args[0], control) | value(e.args[1], control) : value(e.args[0], control);
      case ExprKind::Unary:
        if (e.op == Op::AddressOf) return place(e.args[0], control).address;
        if (e.op == Op::Deref) return contents(place(e.args[0], control));
        return value(e.args[0], control);
      case ExprKind::Binary: {
        const Taint a = value(e.args[0], control);
        // The right side of && and || runs only where the left side lets it.
        const bool short_circuit = e.op == Op::LogicalAnd || e.op == Op::LogicalOr;
        return a | value(e.args[1], short_circuit ? control | a : control);
      }
    }
    return NONUNIFORM;
  }

  // Where `break` and `continue` take the state.
  struct Target {
    bool loop = false;
    State breaks;
    State continues;
  };

  Target& innermost_loop() {
    for (auto it = targets_.rbegin(); it != targets_.rend(); ++it) {
      if (it->loop) return *it;
    }
    invalid("'continue' outside a loop", Span{});
  }

  // The entry state a loop reached last time is kept: every state only
  // grows from one visit to the next, so starting from it loses nothing and
  // nested loops do not repeat each other's work (deep nests stay linear).
  void loop(StmtId id, StmtId body, StmtId continuing, StmtId update, ExprId cond, Taint& control) {
    State& kept = loop_head_[id];
    if (kept.empty()) kept.assign(state_.size(), Taint{});
    join(kept, state_);
    State head = kept;
    State exits(state_.size());
    for (;;) {  // ends: the entry state only grows, over finitely many bits
      state_ = head;
      Taint c = control | loop_extra_[id];
      if (cond != NONE) {
        c |= value(cond, c);
        join(exits, state_);  // the condition fails
      }
      targets_.push_back(Target{true, State(state_.size()), State(state_.size())});
      loops_.push_back(id);
      Taint inner = c;
      stmt(body, inner);
      join(state_, targets_.back().continues);
      if (continuing != NONE) stmt(continuing, inner);
      if (update != NONE) stmt(update, inner);
      loops_.pop_back();
      join(exits, targets_.back().breaks);
      targets_.pop_back();
      grow(loop_extra_[id], inner.minus(control));
      State next = head;
      join(next, state_);
      if (next == head) break;
      head = std::move(next);
    }
    kept = head;
    state_ = std::move(exits);
    // Non-uniform breaks end only the loop: after it, control is as
    // uniform as before, unless some invocations may have returned.
    if (has_return(m_, body) || has_return(m_, continuing)) control |= loop_extra_[id];
  }

  void stmt(StmtId id, Taint& control) {
    const Stmt& s = m_.stmts[id];
    if (!s.diagnostics.empty()) filters_.push_back(&s.diagnostics);
    statement(s, id, control);
    if (!s.diagnostics.empty()) filters_.pop_back();
  }

  void statement(const Stmt& s, StmtId id, Taint& control) {
    switch (s.kind) {
      case StmtKind::Block: {
        Taint c = control;
        for (StmtId k : s.body) {
          stmt(k, c);
          if (ends(m_, k)) break;  // the rest is unreachable
        }
        control = c;
        break;
      }
      case StmtKind::VarDecl: {
        const Local& l = f_.locals[s.local];
        if (l.kind == Local::Kind::Let && l.type != nullptr && l.type->kind == TypeKind::Pointer && l.init != NONE) {
          aliases_[s.local] = place(l.init, control);
          break;
        }
        const Taint init = l.init != NONE ? value(l.init, control) : Taint{};
        state_[s.local] = l.kind == Local::Kind::Var ? init | control : init;
        break;
      }
      case StmtKind::Assign: {
        const Taint v = value(s.rhs, control);
        store(place(s.lhs, control), v | control);
        break;
      }
      case StmtKind::CompoundAssign: case StmtKind::Increment: case StmtKind::Decrement: {
        const Place p = place(s.lhs, control);
        const Taint v = s.kind == StmtKind::CompoundAssign ? value(s.rhs, control) : Taint{};
        store(p, v | contents(p) | control);
        break;
      }
      case StmtKind::Phony: value(s.rhs, control); break;
      case StmtKind::Call: value(s.lhs, control); break;
      case StmtKind::Return:
        if (s.rhs != NONE) grow(f_.result_taint, value(s.rhs, control) | control);
        leave();
        break;
      case StmtKind::If: {
        const Taint c = control | value(s.rhs, control);
        const State before = state_;
        Taint a = c;
        stmt(s.block, a);
        State after = std::move(state_);
        state_ = before;
        Taint b = c;
        if (s.else_block != NONE) stmt(s.else_block, b);
        join(state_, after);
        if (escapes(m_, s.block, true) || (s.else_block != NONE && escapes(m_, s.else_block, true))) control |= c;
        control |= (a | b).minus(c);
        break;
      }
      case StmtKind::Switch: {
        const Taint c = control | value(s.rhs, control);
        const State before = state_;
        targets_.push_back(Target{false, State(state_.size()), {}});
        State joined(state_.size());
        Taint after = control;
        for (const SwitchCase& k : s.cases) {
          state_ = before;
          Taint inner = c;
          stmt(k.body, inner);
          join(joined, state_);
          if (escapes(m_, k.body, false)) after |= c;  // its breaks end only the switch
          after |= inner.minus(c);
        }
        join(joined, targets_.back().breaks);
        targets_.pop_back();
        state_ = std::move(joined);
        control = after;
        break;
      }
      case StmtKind::Loop: loop(id, s.block, s.continuing, NONE, NONE, control); break;
      case StmtKind::While: loop(id, s.block, NONE, NONE, s.rhs, control); break;
      case StmtKind::For: {
        if (s.init != NONE) stmt(s.init, control);
        loop(id, s.block, NONE, s.update, s.rhs, control);
        break;
      }
      case StmtKind::BreakIf: {
        const Taint c = control | value(s.rhs, control);
        if (!loops_.empty()) grow(loop_extra_[loops_.back()], c);
        if (!targets_.empty()) join(innermost_loop().breaks, state_);
        break;
      }
      case StmtKind::Break:
        if (!loops_.empty()) grow(loop_extra_[loops_.back()], control);
        if (!targets_.empty()) join(targets_.back().breaks, state_);
        break;
      case StmtKind::Continue:
        if (!loops_.empty()) grow(loop_extra_[loops_.back()], control);
        if (!targets_.empty()) join(innermost_loop().continues, state_);
        break;
      case StmtKind::Discard: case StmtKind::ConstAssert: break;
    }
  }

  Module& m_;
  Function& f_;
  const std::uint32_t params_at_;  // state slots: the locals, then the pointer parameters' contents
  State state_;
  std::vector<std::optional<Place>> aliases_;  // `let` pointers: the place they point at
  std::map<StmtId, Taint> loop_extra_;
  std::map<StmtId, State> loop_head_;
  std::vector<StmtId> loops_;
  std::vector<Target> targets_;
  std::vector<const std::vector<DiagnosticFilter>*> filters_;  // of the enclosing statements, outermost first
  bool changed_ = false;
};

}  // namespace

void check_uniformity(Module& m) {
  std::vector<int> state(m.functions.size(), 0);
  std::function<void(std::uint32_t)> visit = [&](std::uint32_t i) {
    if (state[i] != 0) return;
    state[i] = 1;
    for (std::uint32_t c : m.functions[i].callees) visit(c);
    FunctionUniformity(m, m.functions[i]).run();
    state[i] = 2;
  };
  for (std::uint32_t i = 0; i < m.functions.size(); ++i) visit(i);
}

}  // namespace kelvo::gpu_core::wgsl
