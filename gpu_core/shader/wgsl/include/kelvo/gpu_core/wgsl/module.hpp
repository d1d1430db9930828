#pragma once
// The typed intermediate form of one WGSL module: the parsed declarations,
// statements and expressions, annotated by validation with the type, the
// resolved declaration and (for constant expressions) the value of every
// expression. Back ends read a validated Module and nothing else.
//
// Nodes live in per-kind vectors and refer to each other by index, so a
// Module moves cheaply and its nodes never dangle. A Module that failed
// validation must not be given to a back end.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/gpu_core/wgsl/taint.hpp"
#include "kelvo/gpu_core/wgsl/types.hpp"

namespace kelvo::gpu_core::wgsl {

// A span of the source: byte offset and length; line and column are worked
// out from the text when a diagnostic is made.
struct Span {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

using ExprId = std::uint32_t;
using StmtId = std::uint32_t;
inline constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// A scalar of a constant value; `kind` is the scalar's TypeKind.
struct Scalar {
  TypeKind kind = TypeKind::AbstractInt;
  std::int64_t i = 0;  // Bool, AbstractInt, I32, U32
  double f = 0;        // AbstractFloat, F32, F16 (F32 values are exactly representable floats)
};

// A constant scalar or vector (components in order).
struct ConstValue {
  const Type* type = nullptr;
  std::vector<Scalar> parts;
};

// A type as written: `array<vec4<f32>, 6>` is {name "array", args {type vec4<f32>, expr 6}}.
struct TypeExpr;
struct TemplateArg {
  std::shared_ptr<TypeExpr> type;  // when the argument names a type (or an enumerant word)
  ExprId expr = NONE;              // otherwise an expression
};
struct TypeExpr {
  std::string name;
  std::vector<TemplateArg> args;
  Span span;
};

enum class ExprKind : std::uint8_t { Literal, Ident, Call, Index, Member, Unary, Binary };

enum class Op : std::uint8_t {
  // unary
  Neg, Not, BitNot, AddressOf, Deref,
  // binary
  Add, Sub, Mul, Div, Rem, And, Or, Xor, Shl, Shr, LogicalAnd, LogicalOr, Eq, Ne, Lt, Le, Gt, Ge,
};

// What an identifier or call names once resolved.
enum class RefKind : std::uint8_t {
  None,
  Local,        // `decl` indexes Function::locals
  Param,        // `decl` indexes Function::params
  Global,       // `decl` indexes Module::globals
  Const,        // `decl` indexes Module::consts (module scope) or locals (function scope `const`)
  Override,     // `decl` indexes Module::globals (an override is kept with the globals)
  Function,     // `decl` indexes Module::functions
  Builtin,      // a built-in function; `name` says which
  TypeCtor,     // a value constructor or conversion of `type`
};

struct Expr {
  ExprKind kind = ExprKind::Literal;
  Span span;
  Op op = Op::Add;
  std::string name;               // identifier, member, callee
  std::shared_ptr<TypeExpr> ctor; // callee written as a templated type: vec3<f32>(...)
  std::vector<ExprId> args;       // call arguments; Index: {base, index}; Member: {base}; Unary: {x}; Binary: {a, b}
  Scalar literal;                 // Literal
  // Filled by validation.
  const Type* type = nullptr;     // the value's type (the store type for a reference)
  bool is_ref = false;            // names memory (a variable, or a part of one)
  AddressSpace space = AddressSpace::Function;
  Access access = Access::ReadWrite;
  RefKind ref = RefKind::None;
  std::uint32_t decl = NONE;
  bool local_const = false;       // Const: a function-scope const
  std::optional<ConstValue> value;  // known when the expression is a constant scalar or vector
  std::vector<std::uint32_t> swizzle;  // Member on a vector: component indices
  int member_index = -1;          // Member on a struct
};

enum class StmtKind : std::uint8_t {
  Block, VarDecl, Assign, CompoundAssign, Increment, Decrement, Call, Return, If, Switch, Loop, For, While,
  Break, BreakIf, Continue, Discard, ConstAssert, Phony,
};

// `diagnostic(severity, rule)`: as a directive, or an attribute of a
// function or a compound statement (the innermost one holds).
enum class Severity : std::uint8_t { Off, Info, Warning, Error };
struct DiagnosticFilter {
  Severity severity = Severity::Error;
  std::string rule;  // "derivative_uniformity", "subgroup_uniformity", or another (namespaced ones are kept, unused)
  Span span;
};

// A non-fatal finding (a rule filtered to warning or info).
struct Warning {
  Severity severity = Severity::Warning;
  std::string message;
  Span span;
  std::uint32_t line = 0;    // 1-based
  std::uint32_t column = 0;  // 1-based byte position in the line
};

struct SwitchCase {
  std::vector<ExprId> selectors;  // empty list + is_default for `default`
  bool has_default = false;
  StmtId body = NONE;
};

struct Stmt {
  StmtKind kind = StmtKind::Block;
  Span span;
  std::vector<StmtId> body;    // Block; Loop: body; For/While: body is `block`
  std::uint32_t local = NONE;  // VarDecl: index into Function::locals
  ExprId lhs = NONE;           // Assign/Compound/Inc/Dec/Phony target; Call: the call
  ExprId rhs = NONE;           // value; Return value; If/While/BreakIf/Switch condition; ConstAssert
  Op op = Op::Add;             // CompoundAssign
  StmtId block = NONE;         // If: then block; Loop/For/While body
  StmtId else_block = NONE;    // If: else (a Block or another If)
  StmtId init = NONE;          // For
  StmtId update = NONE;        // For
  StmtId continuing = NONE;    // Loop: continuing block (may hold a BreakIf)
  std::vector<SwitchCase> cases;
  std::vector<DiagnosticFilter> diagnostics;  // its @diagnostic attributes
};

// Attributes of a parameter, result or struct member used for shader I/O.
struct IoAttrs {
  std::optional<std::uint32_t> location;
  std::optional<std::string> builtin;
  std::string interpolation;
  bool invariant = false;
  std::optional<std::uint32_t> blend_src;
  // @location(C) and @blend_src(C) with a constant expression other than a
  // literal: validation works out the number into the fields above.
  ExprId location_expr = NONE;
  ExprId blend_src_expr = NONE;
};

struct Local {
  std::string name;
  Span span;
  enum class Kind : std::uint8_t { Var, Let, Const } kind = Kind::Var;
  std::shared_ptr<TypeExpr> declared;
  ExprId init = NONE;
  const Type* type = nullptr;  // filled by validation
};

struct Param {
  std::string name;
  Span span;
  std::shared_ptr<TypeExpr> declared;
  IoAttrs io;
  const Type* type = nullptr;
};

enum class Stage : std::uint8_t { None, Vertex, Fragment, Compute };

struct Function {
  std::string name;
  Span span;  // the name
  std::vector<Param> params;
  std::shared_ptr<TypeExpr> result_declared;
  IoAttrs result_io;
  const Type* result = nullptr;  // void when absent
  StmtId body = NONE;
  std::vector<Local> locals;
  Stage stage = Stage::None;
  std::vector<ExprId> workgroup_size;  // compute: one to three expressions
  bool must_use = false;
  std::vector<DiagnosticFilter> diagnostics;  // its @diagnostic attributes
  // Filled by validation.
  std::uint32_t workgroup[3] = {1, 1, 1};
  bool workgroup_from_override = false;
  bool needs_uniform_flow = false;  // holds (or calls) a barrier, derivative or subgroup operation
  // The same requirements where a diagnostic filter lowered their rule to
  // info ([0]) or warning ([1]): a call that breaks one is reported at that
  // severity (and handed on to its own callers), not refused.
  bool lowered_uniform_flow[2] = {false, false};
  Taint lowered_uniform_params[2];
  bool fragment_only = false;  // uses derivatives or implicit-level sampling (itself or its callees)
  bool compute_only = false;   // uses barriers or workgroup variables
  Taint uniform_params;  // the arguments (or what they point at) that must be uniform
  Taint result_taint;    // uniformity of the result
  // Per parameter: what a function or private pointer parameter holds on
  // return, in the same terms (empty for other parameters).
  std::vector<Taint> pointer_param_taint;
  std::vector<std::uint32_t> globals_used;  // indexes Module::globals, this function and its callees, sorted
  std::vector<std::uint32_t> callees;       // indexes Module::functions, direct calls, sorted
};

struct Global {
  std::string name;
  Span span;
  bool is_override = false;
  std::optional<AddressSpace> space_written;  // var<space, access>
  std::optional<Access> access_written;
  std::shared_ptr<TypeExpr> declared;
  ExprId init = NONE;
  ExprId group_expr = NONE;
  ExprId binding_expr = NONE;
  ExprId id_expr = NONE;  // override @id
  // Filled by validation.
  const Type* type = nullptr;
  AddressSpace space = AddressSpace::Private;
  Access access = Access::ReadWrite;
  std::optional<std::uint32_t> group;
  std::optional<std::uint32_t> binding;
  std::optional<std::uint32_t> override_id;
};

struct ConstDecl {
  std::string name;
  Span span;
  std::shared_ptr<TypeExpr> declared;
  ExprId init = NONE;
  const Type* type = nullptr;
  std::optional<ConstValue> value;
};

struct Alias {
  std::string name;
  Span span;
  std::shared_ptr<TypeExpr> declared;
  const Type* type = nullptr;
};

struct StructDecl {
  std::string name;
  Span span;
  struct Member {
    std::string name;
    Span span;
    std::shared_ptr<TypeExpr> declared;
    IoAttrs io;
    ExprId align_expr = NONE;
    ExprId size_expr = NONE;
  };
  std::vector<Member> members;
  const Type* type = nullptr;
};

// Declarations in source order, for passes that need it (name resolution
// of module scope is order-independent, but errors should come in order).
struct DeclRef {
  enum class Kind : std::uint8_t { Struct, Alias, Const, Global, Function, ConstAssert } kind;
  std::uint32_t index;
};

struct Module {
  std::string source;  // kept for diagnostics
  std::vector<std::string> enables;
  std::vector<Span> enable_spans;
  std::vector<std::string> language_features;  // named by `requires`
  std::vector<Span> language_feature_spans;
  std::vector<DiagnosticFilter> diagnostics;  // diagnostic directives
  std::vector<Warning> warnings;              // filled by validation (in source order of finding)
  std::vector<Expr> exprs;
  std::vector<Stmt> stmts;
  std::vector<StructDecl> structs;
  std::vector<Alias> aliases;
  std::vector<ConstDecl> consts;
  std::vector<Global> globals;
  std::vector<Function> functions;
  std::vector<ExprId> const_asserts;
  std::vector<DeclRef> order;
  std::unique_ptr<TypeTable> types = std::make_unique<TypeTable>();
  bool validated = false;
  // Validated for a device with the standard layout for uniform buffers:
  // the writer then keeps matCx2 members of uniform structures as matrices
  // (column stride 8), which such a device reads at WGSL's offsets.
  bool uniform_buffer_standard_layout = false;
};

}  // namespace kelvo::gpu_core::wgsl
