// Statements: assignments, calls, structured control flow with its merge
// and continue blocks, switch, discard and returns.

#include "spirv_writer.hpp"

#include <algorithm>

namespace kelvo::gpu_core::wgsl::spv {

namespace {

// Opcodes used in this file.
enum : std::uint32_t {
  OP_STORE = 62, OP_IADD = 128, OP_ISUB = 130, OP_LOOP_MERGE = 246, OP_SELECTION_MERGE = 247, OP_BRANCH = 249,
  OP_BRANCH_CONDITIONAL = 250, OP_SWITCH = 251, OP_KILL = 252, OP_RETURN = 253, OP_RETURN_VALUE = 254,
  OP_UNREACHABLE = 255,
};

}  // namespace

// ---- statements

void Writer::emit_stmt(StmtId id_) {
  if (terminated_) return;  // code after return/break/continue/discard is dead
  const Stmt& s = m_.stmts[id_];
  Words& w = *code_;
  switch (s.kind) {
    case StmtKind::Block:
      for (StmtId c : s.body) emit_stmt(c);
      break;
    case StmtKind::VarDecl: {
      const Local& l = fn_->locals[s.local];
      if (l.kind == Local::Kind::Var) {
        // Stored where declared, so a variable in a loop body starts afresh each iteration.
        const std::uint32_t var = function_variable(type(l.type));
        locals_[s.local] = var;
        // A var without an initializer stores the null constant, since WGSL starts it at zero.
        // value() runs while the operand list is built, so its instructions land ahead of the
        // OpStore.
        op(w, OP_STORE, {var, l.init != NONE ? value(l.init) : null(l.type)});
      } else if (l.kind == Local::Kind::Let && global_pointer(l.type)) {
        // Kept with its path, in case it is passed to a function.
        GlobalPath path;
        // path_ points at a variable on this stack frame while value() walks the initializer. It
        // has to be cleared again before that variable goes out of scope.
        path_ = &path;
        locals_[s.local] = value(l.init);
        path_ = nullptr;
        if (path.valid) let_paths_[s.local] = std::move(path);
      } else if (l.kind == Local::Kind::Let) {
        // A let needs no storage: the id of its value stands for the name from here on. A const
        // local matches none of these branches and writes nothing; constant_of follows its
        // initializer instead.
        locals_[s.local] = value(l.init);
      }
      break;
    }
    case StmtKind::Assign: {
      const std::uint32_t target = address(s.lhs);
      const std::uint32_t v = value(s.rhs);
      op(w, OP_STORE, {target, v});
      break;
    }
    case StmtKind::CompoundAssign: {
      const Expr& target = m_.exprs[s.lhs];
      // The address is worked out once and serves both the load and the store, so in a[f()] += 1
      // the call to f happens once. The old value is loaded before the right side runs, so a call
      // there that changes the target does not alter the left operand.
      const std::uint32_t p = address(s.lhs);
      const std::uint32_t old = load(type(target.type), p);
      const Expr& rhs = m_.exprs[s.rhs];
      const Type* result = target.type;
      const std::uint32_t v = binary(s.op, target.type, old, rhs.type, value(s.rhs), result);
      op(w, OP_STORE, {p, v});
      break;
    }
    case StmtKind::Increment:
    case StmtKind::Decrement: {
      const Expr& target = m_.exprs[s.lhs];
      const std::uint32_t p = address(s.lhs);
      const std::uint32_t ty = type(target.type);
      const std::uint32_t old = load(ty, p);
      // The 1 is made in the target's own type, because the operands and result are given that
      // same type id. The addition wraps, so a u32 holding 4294967295 goes to 0.
      const std::uint32_t one = constant(target.type, Scalar{target.type->kind, 1, 0});
      const std::uint32_t r = id();
      op(w, s.kind == StmtKind::Increment ? OP_IADD : OP_ISUB, {ty, r, old, one});
      op(w, OP_STORE, {p, r});
      break;
    }
    // The resulting id is dropped, but the instructions stay in the block, so calls inside the
    // expression still run.
    case StmtKind::Phony: (void)value(s.rhs); break;
    case StmtKind::Call: (void)value(s.lhs); break;
    case StmtKind::Return:
      if (s.rhs == NONE) op(w, OP_RETURN, {});
      else op(w, OP_RETURN_VALUE, {value(s.rhs)});
      terminated_ = true;
      break;
    case StmtKind::Discard:
      op(w, OP_KILL, {});
      terminated_ = true;
      break;
    case StmtKind::ConstAssert: break;
    case StmtKind::If: {
      const std::uint32_t cond = value(s.rhs);
      const std::uint32_t then_label = id(), merge = id();
      // Without an else block the false edge goes straight to the merge block.
      const std::uint32_t else_label = s.else_block != NONE ? id() : merge;
      op(w, OP_SELECTION_MERGE, {merge, 0});
      op(w, OP_BRANCH_CONDITIONAL, {cond, then_label, else_label});
      terminated_ = true;
      label(then_label);
      emit_stmt(s.block);
      // Noted before branch(merge) closes the arm, because afterwards an arm that left by itself
      // looks the same as one that runs on into the merge block.
      const bool then_ends = terminated_;
      branch(merge);
      bool else_ends = false;
      if (s.else_block != NONE) {
        label(else_label);
        emit_stmt(s.else_block);
        else_ends = terminated_;
        branch(merge);
      }
      label(merge);
      // With both arms gone, as in if (c) { return 1; } else { return 2; }, nothing runs into the
      // merge block. OpSelectionMerge has named it, so it must still exist and end in a
      // terminator. Without an else, else_ends stays false because the false edge arrives here.
      if (then_ends && else_ends) {
        op(w, OP_UNREACHABLE, {});
        terminated_ = true;
      }
      break;
    }
    case StmtKind::Switch: {
      const std::uint32_t selector = value(s.rhs);
      const std::uint32_t merge = id();
      std::vector<std::uint32_t> labels;
      std::uint32_t default_label = merge;
      // Operands are the selector, the default label, then literal and label pairs. The default
      // slot is filled after the walk, as its label may belong to a later case. Cases "1, 2" and
      // "default" with labels A and B give selector, B, 1, A, 2, A.
      std::vector<std::uint32_t> operands{selector, 0};
      for (const SwitchCase& c : s.cases) {
        const std::uint32_t l = id();
        labels.push_back(l);
        if (c.has_default) default_label = l;
        for (ExprId x : c.selectors) {
          operands.push_back(static_cast<std::uint32_t>(m_.exprs[x].value->parts[0].i));
          operands.push_back(l);
        }
      }
      operands[1] = default_label;
      op(w, OP_SELECTION_MERGE, {merge, 0});
      op(w, OP_SWITCH, operands);
      terminated_ = true;
      bool all_end = true;
      // Only a break target is pushed, so a continue inside the switch still means the enclosing
      // loop.
      break_targets_.push_back(merge);
      for (std::size_t k = 0; k < s.cases.size(); ++k) {
        label(labels[k]);
        emit_stmt(s.cases[k].body);
        all_end = all_end && terminated_;
        branch(merge);
      }
      break_targets_.pop_back();
      label(merge);
      if (all_end) {
        op(w, OP_UNREACHABLE, {});
        terminated_ = true;
      }
      break;
    }
    case StmtKind::Loop:
    case StmtKind::For:
    case StmtKind::While: {
      if (s.kind == StmtKind::For && s.init != NONE) emit_stmt(s.init);
      const std::uint32_t header = id(), body = id(), cont = id(), merge = id();
      branch(header);
      label(header);
      // OpLoopMerge must come directly before the header's branch. The header holds nothing else,
      // and the loop condition is computed in the body block, where it may write as many
      // instructions or blocks as it needs.
      op(w, OP_LOOP_MERGE, {merge, cont, 0});
      op(w, OP_BRANCH, {body});
      terminated_ = true;
      label(body);
      break_targets_.push_back(merge);
      continue_targets_.push_back(cont);
      continue_reached_.push_back(false);
      if (s.kind != StmtKind::Loop && s.rhs != NONE) {
        const std::uint32_t cond = value(s.rhs);
        const std::uint32_t go = id();
        // The condition is a selection of its own: true goes on to the rest of the body, false
        // leaves through the loop's merge block just as a break would.
        op(w, OP_SELECTION_MERGE, {go, 0});
        op(w, OP_BRANCH_CONDITIONAL, {cond, go, merge});
        terminated_ = true;
        label(go);
      }
      emit_stmt(s.block);
      branch(cont);
      label(cont);
      // A body that always leaves never reaches its continuing part, whose
      // code may read lets the body never declared: only the back edge.
      const bool reached = continue_reached_.back();
      if (reached && s.kind == StmtKind::For && s.update != NONE) emit_stmt(s.update);
      bool broke = false;
      if (reached && s.kind == StmtKind::Loop && s.continuing != NONE) {
        const Stmt& c = m_.stmts[s.continuing];
        // The continuing statements are walked here and not as a Block, because break if needs
        // both the merge and header labels. True leaves the loop and false is the back edge, so
        // the plain branch to the header is then left out.
        for (StmtId k : c.body) {
          const Stmt& inner = m_.stmts[k];
          if (inner.kind == StmtKind::BreakIf) {
            const std::uint32_t cond = value(inner.rhs);
            op(w, OP_BRANCH_CONDITIONAL, {cond, merge, header});
            terminated_ = true;
            broke = true;
          } else {
            emit_stmt(k);
          }
        }
      }
      if (!broke) branch(header);
      break_targets_.pop_back();
      continue_targets_.pop_back();
      continue_reached_.pop_back();
      label(merge);
      break;
    }
    case StmtKind::Break:
      branch(break_targets_.back());
      break;
    case StmtKind::Continue:
      branch(continue_targets_.back());
      break;
    case StmtKind::BreakIf: break;  // handled by the loop
  }
}

}  // namespace kelvo::gpu_core::wgsl::spv
