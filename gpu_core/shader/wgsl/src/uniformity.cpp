// Uniformity of barriers and derivatives. A value's taint says whether it
// may differ between invocations: the top bit for "non-uniform", bit k for
// "as uniform as parameter k". Control flow carries the taint of the
// conditions it depends on; a barrier, a derivative or an implicit-level
// sample under non-uniform control is refused. Functions report which
// parameters must be uniform, so callers check their arguments.
//
// The analysis is flow-insensitive per variable (a variable is as
// non-uniform as anything ever stored into it) and repeats each function
// until nothing changes, so loops see what later iterations store. It is
// conservative: private, workgroup and read_write storage variables count
// as non-uniform, except through workgroupUniformLoad.

#include <algorithm>
#include <functional>

#include "checker.hpp"

namespace kelvo::gpu_core::wgsl {

namespace {

constexpr std::uint64_t NONUNIFORM = 1ull << 63;

bool needs_uniform_control(const std::string& name) {
  static constexpr std::string_view NAMES[] = {
      "workgroupBarrier", "storageBarrier", "textureBarrier", "workgroupUniformLoad", "textureSample",
      "textureSampleBias", "textureSampleCompare", "dpdx", "dpdxCoarse", "dpdxFine", "dpdy", "dpdyCoarse",
      "dpdyFine", "fwidth", "fwidthCoarse", "fwidthFine"};
  return std::find(std::begin(NAMES), std::end(NAMES), name) != std::end(NAMES);
}

bool uniform_builtin(const std::optional<std::string>& b) {
  return b && (*b == "workgroup_id" || *b == "num_workgroups" || *b == "subgroup_size");
}

class FunctionUniformity {
public:
  FunctionUniformity(Module& m, Function& f) : m_(m), f_(f), locals_(f.locals.size(), 0) {}

  void run() {
    for (int round = 0; round < 16; ++round) {
      changed_ = false;
      std::uint64_t control = 0;
      stmt(f_.body, control);
      if (!changed_) break;
    }
  }

private:
  void grow(std::uint64_t& slot, std::uint64_t t) {
    if ((slot | t) != slot) {
      slot |= t;
      changed_ = true;
    }
  }

  void require_uniform(const std::string& what, std::uint64_t control, Span span) {
    f_.needs_uniform_flow = true;
    if ((control & NONUNIFORM) != 0) invalid("'" + what + "' must only be called from uniform control flow", span);
    f_.uniform_params |= control & ~NONUNIFORM;
  }

  // The variable an assignment target stores into, if it is a local.
  std::optional<std::uint32_t> target_local(ExprId id, std::uint64_t& index_taint, std::uint64_t control) {
    const Expr& e = m_.exprs[id];
    switch (e.kind) {
      case ExprKind::Ident:
        if (e.ref == RefKind::Local) return e.decl;
        return std::nullopt;
      case ExprKind::Index:
        index_taint |= expr(e.args[1], control);
        return target_local(e.args[0], index_taint, control);
      case ExprKind::Member: return target_local(e.args[0], index_taint, control);
      case ExprKind::Unary:
        if (e.op == Op::Deref) {
          // through a pointer: the pointed-to variable is unknown here; taint the pointer's root
          return target_local(e.args[0], index_taint, control);
        }
        if (e.op == Op::AddressOf) return target_local(e.args[0], index_taint, control);
        return std::nullopt;
      default: return std::nullopt;
    }
  }

  std::uint64_t expr(ExprId id, std::uint64_t control) {
    const Expr& e = m_.exprs[id];
    if (e.value) return 0;
    switch (e.kind) {
      case ExprKind::Literal: return 0;
      case ExprKind::Ident:
        switch (e.ref) {
          case RefKind::Local: return locals_[e.decl];
          case RefKind::Param: {
            const Param& p = f_.params[e.decl];
            if (f_.stage == Stage::None) return 1ull << e.decl;
            return uniform_builtin(p.io.builtin) ? 0 : NONUNIFORM;
          }
          case RefKind::Global: {
            const Global& g = m_.globals[e.decl];
            if (g.space == AddressSpace::Uniform || g.space == AddressSpace::Handle) return 0;
            if (g.space == AddressSpace::Storage && g.access == Access::Read) return 0;
            return NONUNIFORM;
          }
          default: return 0;
        }
      case ExprKind::Call: {
        std::vector<std::uint64_t> args;
        for (ExprId a : e.args) args.push_back(expr(a, control));
        std::uint64_t all = 0;
        for (std::uint64_t t : args) all |= t;
        if (e.ref == RefKind::Function) {
          const Function& callee = m_.functions[e.decl];
          if (callee.needs_uniform_flow) {
            require_uniform(callee.name, control, e.span);
            for (std::size_t k = 0; k < args.size() && k < 63; ++k) {
              if ((callee.uniform_params >> k) & 1u) {
                if ((args[k] & NONUNIFORM) != 0) {
                  invalid("argument " + std::to_string(k + 1) + " of '" + callee.name + "' must be uniform",
                          m_.exprs[e.args[k]].span);
                }
                f_.uniform_params |= args[k];
              }
            }
          }
          std::uint64_t r = callee.result_taint & NONUNIFORM;
          for (std::size_t k = 0; k < args.size() && k < 63; ++k) {
            if ((callee.result_taint >> k) & 1u) r |= args[k];
          }
          return r;
        }
        if (e.ref == RefKind::Builtin) {
          if (needs_uniform_control(e.name)) require_uniform(e.name, control, e.span);
          if (e.name == "workgroupUniformLoad") return 0;
          if (e.name.rfind("atomic", 0) == 0) return NONUNIFORM;
          if (e.name == "subgroupBroadcastFirst" || e.name == "subgroupBroadcast" || e.name == "subgroupBallot") return all;
        }
        return all;
      }
      case ExprKind::Index: return expr(e.args[0], control) | expr(e.args[1], control);
      case ExprKind::Member: case ExprKind::Unary: return expr(e.args[0], control);
      case ExprKind::Binary: return expr(e.args[0], control) | expr(e.args[1], control);
    }
    return NONUNIFORM;
  }

  bool escapes(StmtId id) const {
    const Stmt& s = m_.stmts[id];
    switch (s.kind) {
      case StmtKind::Return: case StmtKind::Break: case StmtKind::Continue: case StmtKind::BreakIf: return true;
      case StmtKind::Block:
        return std::any_of(s.body.begin(), s.body.end(), [&](StmtId c) { return escapes(c); });
      case StmtKind::If: return escapes(s.block) || (s.else_block != NONE && escapes(s.else_block));
      case StmtKind::Switch:
        return std::any_of(s.cases.begin(), s.cases.end(), [&](const SwitchCase& c) { return escapes(c.body); });
      default: return false;  // a loop's own breaks stay inside it
    }
  }

  void store(ExprId target, std::uint64_t value) {
    std::uint64_t index_taint = 0;
    if (auto l = target_local(target, index_taint, 0)) grow(locals_[*l], value | index_taint);
  }

  void loop_body(StmtId id, StmtId body, StmtId continuing, StmtId update, ExprId cond, std::uint64_t control) {
    std::uint64_t& extra = loop_extra_[id];
    std::uint64_t c = control | extra;
    if (cond != NONE) c |= expr(cond, c);
    loops_.push_back(id);
    std::uint64_t inner = c;
    stmt(body, inner);
    if (continuing != NONE) stmt(continuing, inner);
    if (update != NONE) stmt(update, inner);
    loops_.pop_back();
    grow(extra, inner & ~control);
  }

  void stmt(StmtId id, std::uint64_t& control) {
    const Stmt& s = m_.stmts[id];
    switch (s.kind) {
      case StmtKind::Block: {
        std::uint64_t c = control;
        for (StmtId k : s.body) stmt(k, c);
        control = c;
        break;
      }
      case StmtKind::VarDecl: {
        const Local& l = f_.locals[s.local];
        if (l.init != NONE) grow(locals_[s.local], expr(l.init, control) | (l.kind == Local::Kind::Var ? control : 0));
        break;
      }
      case StmtKind::Assign: case StmtKind::CompoundAssign:
        store(s.lhs, expr(s.rhs, control) | control | (s.kind == StmtKind::CompoundAssign ? expr(s.lhs, control) : 0));
        break;
      case StmtKind::Increment: case StmtKind::Decrement: store(s.lhs, expr(s.lhs, control) | control); break;
      case StmtKind::Phony: expr(s.rhs, control); break;
      case StmtKind::Call: expr(s.lhs, control); break;
      case StmtKind::Return:
        if (s.rhs != NONE) f_.result_taint |= expr(s.rhs, control) | control;
        break;
      case StmtKind::If: {
        const std::uint64_t c = control | expr(s.rhs, control);
        std::uint64_t a = c;
        stmt(s.block, a);
        std::uint64_t b = c;
        if (s.else_block != NONE) stmt(s.else_block, b);
        if (escapes(s.block) || (s.else_block != NONE && escapes(s.else_block))) control |= c;
        control |= (a | b) & ~c;
        break;
      }
      case StmtKind::Switch: {
        const std::uint64_t c = control | expr(s.rhs, control);
        std::uint64_t after = control;
        for (const SwitchCase& k : s.cases) {
          std::uint64_t inner = c;
          stmt(k.body, inner);
          if (escapes(k.body)) after |= c;
          after |= inner & ~c;
        }
        control = after;
        break;
      }
      case StmtKind::Loop: loop_body(id, s.block, s.continuing, NONE, NONE, control); control |= loop_extra_[id]; break;
      case StmtKind::While: loop_body(id, s.block, NONE, NONE, s.rhs, control); control |= loop_extra_[id]; break;
      case StmtKind::For: {
        if (s.init != NONE) stmt(s.init, control);
        loop_body(id, s.block, NONE, s.update, s.rhs, control);
        control |= loop_extra_[id];
        break;
      }
      case StmtKind::BreakIf: {
        const std::uint64_t c = control | expr(s.rhs, control);
        if (!loops_.empty()) grow(loop_extra_[loops_.back()], c);
        break;
      }
      case StmtKind::Break: case StmtKind::Continue:
        if (!loops_.empty()) grow(loop_extra_[loops_.back()], control);
        break;
      case StmtKind::Discard: case StmtKind::ConstAssert: break;
    }
  }

  Module& m_;
  Function& f_;
  std::vector<std::uint64_t> locals_;
  std::map<StmtId, std::uint64_t> loop_extra_;
  std::vector<StmtId> loops_;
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
