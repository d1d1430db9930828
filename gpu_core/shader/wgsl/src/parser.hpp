#pragma once
// The recursive-descent parser from tokens to the Module's untyped nodes,
// shared by its two files: parser.cpp (attributes, declarations, types,
// statements, and the entry point `parse`) and parser_expressions.cpp.
// Nesting is capped (MAX_DEPTH) so hostile input cannot exhaust the stack.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_set>

#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "lexer.hpp"

namespace kelvo::gpu_core::wgsl::parsing {

// Two levels per brace-enclosed statement and two per parenthesis: room
// for WGSL's minimum limits (127 nested statements, with expressions in
// them) while the recursion of the parser, the checker and the writer
// stays far inside a thread's stack, under the sanitizers too.
constexpr int MAX_DEPTH = 512;

// Names that take a template list (vec3<f32>) and WGSL's reserved words.
bool takes_template(std::string_view name);
bool reserved_word(std::string_view w);

struct ParseFailure {
  Diagnostic d;
};

class Parser {
public:
  Parser(std::string_view src, std::vector<Token> toks, Module& m) : src_(src), t_(std::move(toks)), m_(m) {}

  void module() {
    while (peek().kind != Tok::End) global_decl();
  }

private:
  // ---- tokens
  const Token& peek(std::size_t ahead = 0) const {
    const std::size_t i = pos_ + ahead;
    return i < t_.size() ? t_[i] : t_.back();
  }
  bool is(std::string_view text, std::size_t ahead = 0) const {
    const Token& t = peek(ahead);
    // The parser asks this many times a token: the first byte settles
    // almost every question before a compare of the whole text.
    return (t.kind == Tok::Punct || t.kind == Tok::Ident) && t.text.size() == text.size() && !text.empty() &&
           t.text[0] == text[0] && t.text == text;
  }
  const Token& next() {
    const Token& t = peek();
    if (pos_ < t_.size() - 1) ++pos_;
    return t;
  }
  bool accept(std::string_view text) {
    if (!is(text)) return false;
    next();
    return true;
  }
  [[noreturn]] void fail(std::string message, Span at) {
    Diagnostic d;
    d.kind = DiagnosticKind::Parse;
    d.message = std::move(message);
    d.has_span = true;
    d.span = at;
    throw ParseFailure{d};
  }
  [[noreturn]] void fail_here(const std::string& what) {
    const Token& t = peek();
    if (t.kind == Tok::End) fail("expected " + what + ", found the end of the source", t.span);
    fail("expected " + what + ", found '" + std::string(t.text) + "'", t.span);
  }
  void expect(std::string_view text) {
    if (!accept(text)) fail_here("'" + std::string(text) + "'");
  }
  // Closes a bracket; at the end of the source the error names the opener.
  void close(std::string_view text, const Token& opener) {
    if (peek().kind == Tok::End) fail("unclosed '" + std::string(opener.text) + "'", opener.span);
    expect(text);
  }
  const Token& ident(const char* what) {
    const Token& t = peek();
    if (t.kind != Tok::Ident) fail_here(what);
    if (reserved_word(t.text)) fail("'" + std::string(t.text) + "' is a reserved word", t.span);
    return next();
  }
  // `>` closing a template list; splits `>>`, `>=` and `>>=`.
  void close_template(const Token& opener) {
    Token& t = t_[pos_];
    if (t.kind == Tok::Punct && t.text.size() > 1 && t.text[0] == '>') {
      t.text.remove_prefix(1);
      t.span.offset += 1;
      t.span.length -= 1;
      return;
    }
    close(">", opener);
  }

  struct Depth {
    explicit Depth(Parser& p) : p_(p) {
      if (++p_.depth_ > MAX_DEPTH) p_.fail("nesting too deep", p_.peek().span);
    }
    ~Depth() { --p_.depth_; }
    Parser& p_;
  };

  ExprId add(Expr e) {
    m_.exprs.push_back(std::move(e));
    return static_cast<ExprId>(m_.exprs.size() - 1);
  }
  StmtId add(Stmt s) {
    m_.stmts.push_back(std::move(s));
    return static_cast<StmtId>(m_.stmts.size() - 1);
  }
  Span from(Span a) const {
    const Token& last = t_[pos_ == 0 ? 0 : pos_ - 1];
    const std::uint32_t end = last.span.offset + last.span.length;
    return Span{a.offset, end > a.offset ? end - a.offset : 0};
  }

  // ---- attributes
  struct Attr {
    std::string name;
    Span span;
    std::vector<ExprId> args;
    std::vector<std::string> words;  // arguments that are plain words (builtin names, interpolation)
    std::optional<DiagnosticFilter> diagnostic;  // @diagnostic(severity, rule)
  };
  // `(severity, rule)` after `diagnostic`; a rule may be namespaced (a.b).
  DiagnosticFilter diagnostic_filter(const Token& kw);
  static std::vector<DiagnosticFilter> filters_of(const std::vector<Attr>& attrs);
  // A statement's attributes: only @diagnostic belongs there.
  std::vector<DiagnosticFilter> statement_attributes();

  std::vector<Attr> attributes();
  void io_attr(const Attr& a, IoAttrs& io);
  bool literal_arg(const Attr& a) const { return a.args.size() == 1 && m_.exprs[a.args[0]].kind == ExprKind::Literal; }
  // Literal attribute values (location, blend_src).
  std::uint32_t attr_u32(const Attr& a);
  ExprId one_arg(const Attr& a);

  // ---- module scope
  void global_decl();

  AddressSpace address_space(const Token& t);
  Access access_mode(const Token& t);

  void struct_decl();

  void function(const std::vector<Attr>& attrs);

  // ---- types
  std::shared_ptr<TypeExpr> type();
  TemplateArg template_arg();

  // ---- statements
  // A compound statement, with its @diagnostic attributes (or the ones
  // the caller read before it).
  StmtId block(std::vector<DiagnosticFilter> filters = {});

  StmtId statement();

  StmtId continuing_block();

  StmtId if_stmt();

  StmtId var_decl();

  // Assignment, increment, call or phony assignment (no trailing ';').
  StmtId simple_statement();

  // ---- expressions
  ExprId expression() { return binary(0); }

  static int precedence(std::string_view op, Op& out);

  ExprId binary(int min_prec);

  ExprId unary();

  ExprId postfix(ExprId base);

  ExprId primary();

  ExprId literal(const Token& t);

  std::string_view src_;
  std::vector<Token> t_;
  std::size_t pos_ = 0;
  Module& m_;
  std::vector<Local>* locals_ = nullptr;
  int depth_ = 0;
  int template_depth_ = 0;
};

}  // namespace kelvo::gpu_core::wgsl::parsing
