#pragma once
// Validation: name resolution, typing (with abstract numerics), constant
// evaluation, layout, address-space, entry-point and limit rules. The first
// error ends the check (thrown as CheckFailure inside, returned outside).

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/gpu_core/wgsl/translator.hpp"

namespace kelvo::gpu_core::wgsl {

struct CheckFailure {
  Diagnostic d;
};

[[noreturn]] void fail_at(DiagnosticKind kind, std::string message, Span span);
[[noreturn]] inline void invalid(std::string message, Span span) { fail_at(DiagnosticKind::Validation, std::move(message), span); }

inline bool is_integer_type(const Type* t) {
  const Type* s = t->scalar();
  return s && s->is_integer_scalar() && (t->is_scalar() || t->kind == TypeKind::Vector);
}
inline bool is_numeric_type(const Type* t) {
  const Type* s = t->scalar();
  return s && s->is_numeric_scalar() && (t->is_scalar() || t->kind == TypeKind::Vector);
}
inline bool is_bool_type(const Type* t) {
  return t->kind == TypeKind::Bool || (t->kind == TypeKind::Vector && t->elem->kind == TypeKind::Bool);
}

// Scalars in a scalar, vector or matrix (1, width, width * rows).
inline std::size_t component_count(const Type* t) {
  return t->kind == TypeKind::Vector ? t->width : t->kind == TypeKind::Matrix ? std::size_t{t->width} * t->rows : 1;
}

// Whether `name` is one of `names`.
inline bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// The operator as written ("<<", "&&").
const char* op_spelling(Op op);

class Checker {
public:
  Checker(Module& m, const DeviceCaps& caps) : m_(m), t_(*m.types), caps_(caps) {}
  void run();

  // ---- shared with the expression and builtin files
  Module& m_;
  TypeTable& t_;
  const DeviceCaps& caps_;

  struct Symbol {
    DeclRef::Kind kind;
    std::uint32_t index;
  };
  std::unordered_map<std::string, Symbol> module_scope_;
  enum class State : std::uint8_t { Todo, Busy, Done };
  std::vector<State> struct_state_, alias_state_, const_state_, global_state_, sig_state_, body_state_;

  // Function-scope state of the function being checked.
  struct Scope {
    std::unordered_map<std::string, std::pair<RefKind, std::uint32_t>> names;
  };
  struct FnState {
    std::uint32_t index = NONE;
    std::vector<Scope> scopes;
    int loop_depth = 0;
    int continuing_depth = 0;
    bool in_continuing = false;  // the innermost loop construct around the statement is a continuing block
    int switch_depth = 0;
    std::vector<std::uint32_t> globals;
    std::vector<std::uint32_t> callees;
    bool fragment_only = false;
    bool compute_only = false;
  };
  FnState* fn_ = nullptr;
  int call_depth_ = 0;
  const Type* atomic_cmpxchg_i32_ = nullptr;
  const Type* atomic_cmpxchg_u32_ = nullptr;
  std::map<std::string, const Type*> result_structs_;  // frexp/modf results by name

  // declarations (checker.cpp)
  const Type* resolve_type(const TypeExpr& te);
  void resolve_struct(std::uint32_t i);
  void resolve_alias(std::uint32_t i);
  void resolve_const(std::uint32_t i);
  void resolve_global(std::uint32_t i);
  void resolve_signature(std::uint32_t i);
  void resolve_io(IoAttrs& io);  // @location and @blend_src given by constant expressions
  void check_body(std::uint32_t i);
  std::uint32_t const_u32(ExprId e, const char* what, bool positive);
  // A checked expression built only of constants and overrides.
  bool is_override_expr(ExprId e) const;
  // An override-expression's value from the overrides' defaults; nullopt
  // when one of them has none.
  std::optional<ConstValue> default_value(ExprId e);
  bool override_counts_allowed_ = false;  // resolving a workgroup variable's type
  void check_entry_point(std::uint32_t i);
  void check_limits();
  void check_stage_resources(const Function& f);

  // statements and expressions (check_expr.cpp)
  void check_stmt(StmtId s);
  void check_expr(ExprId e);
  const Type* value_type(ExprId e);  // the loaded type; requires a checked expression
  void require_value(ExprId e);      // refuses types that are not values (textures as operands etc.)
  // Converts an abstract expression to `target` (same shape); refuses what does not fit.
  void convert(ExprId e, const Type* target);
  // Abstract to its default concrete type (i32, f32).
  void concretize(ExprId e);
  const Type* concrete_of(const Type* t);
  bool convertible(const Type* from, const Type* to) const;
  // The common type two operand types convert to; nullptr when none.
  const Type* unify(const Type* a, const Type* b);
  // Constant composites (matrices, arrays, structures) are kept as their
  // constructor calls: the call a constant expression stands for (through
  // named constants and constant indices), or NONE; and the expression
  // that is its element k (NONE for a zero value).
  ExprId composite_constructor(ExprId e) const;
  ExprId composite_element(ExprId ctor, std::int64_t k) const;
  // The value of element k of a constant composite, when it is a scalar or vector.
  std::optional<ConstValue> composite_element_value(ExprId composite, std::int64_t k, const Type* elem);
  // The result type of `a op b` (both checked), converting abstract
  // operands as the operator's rules say; refuses operand types it does not take.
  const Type* binary_type(Op op, ExprId a, ExprId b, Span span);  // check_operators.cpp
  std::optional<ConstValue> fold_binary_operands(Op op, ExprId a, ExprId b, const Type* result, Span span);
  // Inside the right side of a short-circuited `&&` / `||`: evaluation
  // errors leave the expression without a value instead of refusing it.
  int skip_evaluation_ = 0;
  template <class F>
  std::optional<ConstValue> evaluate(F&& f) {
    if (skip_evaluation_ == 0) return f();
    try {
      return f();
    } catch (const CheckFailure&) {
      return std::nullopt;
    }
  }
  void check_call(ExprId e);
  void check_constructor(ExprId e, const Type* type);
  void check_builtin(ExprId e);  // builtins.cpp
  bool lookup(const std::string& name, Expr& e);
  void declare_local(const std::string& name, RefKind kind, std::uint32_t index, Span span);
  void use_global(std::uint32_t g);
};

// Constant folding of scalar and vector operations (const_eval.cpp).
std::optional<ConstValue> fold_binary(TypeTable& t, Op op, const ConstValue& a, const ConstValue& b, const Type* result,
                                      Span span);
std::optional<ConstValue> fold_unary(Op op, const ConstValue& a, Span span);
ConstValue convert_value(const ConstValue& v, const Type* to, TypeTable& t, Span span);
// Whether WGSL marks the built-in function `const` (usable in constant
// expressions, evaluated by fold_builtin).
bool is_const_builtin(std::string_view name);
std::optional<ConstValue> fold_builtin(TypeTable& t, const std::string& name, const std::vector<const ConstValue*>& args,
                                       const Type* result, Span span);

// Uniformity of barriers and derivatives over a checked module (uniformity.cpp).
void check_uniformity(Module& m);

}  // namespace kelvo::gpu_core::wgsl
