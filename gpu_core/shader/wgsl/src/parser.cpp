// Recursive-descent parser from tokens to the Module's untyped nodes.
// Nesting is capped (MAX_DEPTH) so hostile input cannot exhaust the stack.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_set>

#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "lexer.hpp"

namespace kelvo::gpu_core::wgsl {

namespace {

// Two levels per brace-enclosed statement and two per parenthesis: room
// for WGSL's minimum limits (127 nested statements, with expressions in
// them) while the recursion of the parser, the checker and the writer
// stays far inside a thread's stack, under the sanitizers too.
constexpr int MAX_DEPTH = 512;

bool takes_template(std::string_view name) {
  static const std::unordered_set<std::string_view> names = {
      "vec2", "vec3", "vec4", "mat2x2", "mat2x3", "mat2x4", "mat3x2", "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4",
      "array", "atomic", "ptr", "bitcast", "binding_array", "texture_1d", "texture_2d", "texture_2d_array", "texture_3d",
      "texture_cube", "texture_cube_array", "texture_multisampled_2d", "texture_storage_1d", "texture_storage_2d",
      "texture_storage_2d_array", "texture_storage_3d"};
  return names.count(name) != 0;
}

bool reserved_word(std::string_view w) {
  static const std::unordered_set<std::string_view> words = {
      "alias", "break", "case", "const", "const_assert", "continue", "continuing", "default", "diagnostic", "discard",
      "else", "enable", "false", "fn", "for", "if", "let", "loop", "override", "requires", "return", "struct",
      "switch", "true", "var", "while"};
  return words.count(w) != 0;
}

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
  DiagnosticFilter diagnostic_filter(const Token& kw) {
    DiagnosticFilter d;
    const Token& open = peek();
    expect("(");
    const Token& sev = peek();
    if (sev.kind != Tok::Ident) fail_here("a severity");
    next();
    if (sev.text == "off") d.severity = Severity::Off;
    else if (sev.text == "info") d.severity = Severity::Info;
    else if (sev.text == "warning") d.severity = Severity::Warning;
    else if (sev.text == "error") d.severity = Severity::Error;
    else fail("unknown severity '" + std::string(sev.text) + "' (off, info, warning or error)", sev.span);
    expect(",");
    const Token& rule = peek();
    if (rule.kind != Tok::Ident) fail_here("a diagnostic rule");
    next();
    d.rule = std::string(rule.text);
    if (accept(".")) {
      const Token& part = peek();
      if (part.kind != Tok::Ident) fail_here("a diagnostic rule");
      next();
      d.rule += "." + std::string(part.text);
    }
    accept(",");
    close(")", open);
    d.span = from(kw.span);
    return d;
  }
  static std::vector<DiagnosticFilter> filters_of(const std::vector<Attr>& attrs) {
    std::vector<DiagnosticFilter> out;
    for (const Attr& a : attrs) {
      if (a.diagnostic) out.push_back(*a.diagnostic);
    }
    return out;
  }
  // A statement's attributes: only @diagnostic belongs there.
  std::vector<DiagnosticFilter> statement_attributes() {
    const std::vector<Attr> attrs = attributes();
    for (const Attr& a : attrs) {
      if (!a.diagnostic) fail("@" + a.name + " does not apply to a statement", a.span);
    }
    return filters_of(attrs);
  }

  std::vector<Attr> attributes() {
    std::vector<Attr> out;
    while (is("@")) {
      const Token& at = next();
      Attr a;
      const Token& name = peek();
      if (name.kind != Tok::Ident) fail_here("an attribute name");
      next();
      a.name = std::string(name.text);
      a.span = from(at.span);
      if (a.name == "diagnostic") {
        a.diagnostic = diagnostic_filter(at);
        out.push_back(std::move(a));
        continue;
      }
      if (is("(")) {
        const Token& open = next();
        while (!is(")")) {
          if (peek().kind == Tok::End) close(")", open);
          if (peek().kind == Tok::Ident && (is(",", 1) || is(")", 1)) &&
              (a.name == "builtin" || a.name == "interpolate")) {
            a.words.emplace_back(next().text);
          } else {
            a.args.push_back(expression());
          }
          if (!accept(",")) break;
        }
        close(")", open);
        a.span = from(at.span);
      }
      out.push_back(std::move(a));
    }
    return out;
  }
  void io_attr(const Attr& a, IoAttrs& io) {
    if (a.name == "location") {
      if (literal_arg(a)) io.location = attr_u32(a);
      else io.location_expr = one_arg(a);
    } else if (a.name == "builtin") {
      if (a.words.size() != 1) fail("@builtin takes one name", a.span);
      io.builtin = a.words[0];
    } else if (a.name == "interpolate") {
      if (a.words.empty()) fail("@interpolate takes a type and an optional sampling", a.span);
      io.interpolation = a.words[0];
      for (std::size_t i = 1; i < a.words.size(); ++i) io.interpolation += ", " + a.words[i];
    } else if (a.name == "invariant") {
      io.invariant = true;
    } else if (a.name == "blend_src") {
      if (literal_arg(a)) io.blend_src = attr_u32(a);
      else io.blend_src_expr = one_arg(a);
    }
  }
  bool literal_arg(const Attr& a) const { return a.args.size() == 1 && m_.exprs[a.args[0]].kind == ExprKind::Literal; }
  // Literal attribute values (location, blend_src).
  std::uint32_t attr_u32(const Attr& a) {
    if (a.args.size() != 1 || m_.exprs[a.args[0]].kind != ExprKind::Literal ||
        m_.exprs[a.args[0]].literal.kind == TypeKind::AbstractFloat || m_.exprs[a.args[0]].literal.i < 0 ||
        m_.exprs[a.args[0]].literal.i > 0xFFFFFFFFll) {
      fail("@" + a.name + " takes one non-negative integer", a.span);
    }
    return static_cast<std::uint32_t>(m_.exprs[a.args[0]].literal.i);
  }
  ExprId one_arg(const Attr& a) {
    if (a.args.size() != 1) fail("@" + a.name + " takes one value", a.span);
    return a.args[0];
  }

  // ---- module scope
  void global_decl() {
    Depth depth(*this);
    if (accept(";")) return;
    if (is("enable") || is("requires")) {
      const bool enable = is("enable");
      next();
      do {
        const Token& name = ident("an extension name");
        if (enable) {
          m_.enables.emplace_back(name.text);
          m_.enable_spans.push_back(name.span);
        } else {
          m_.language_features.emplace_back(name.text);
          m_.language_feature_spans.push_back(name.span);
        }
      } while (accept(",") && !is(";"));
      expect(";");
      return;
    }
    if (is("diagnostic")) {
      const Token& kw = next();
      m_.diagnostics.push_back(diagnostic_filter(kw));
      expect(";");
      return;
    }
    std::vector<Attr> attrs = attributes();
    if (is("struct")) return struct_decl();
    if (is("alias")) {
      next();
      Alias a;
      const Token& name = ident("an alias name");
      a.name = std::string(name.text);
      a.span = name.span;
      expect("=");
      a.declared = type();
      expect(";");
      m_.aliases.push_back(std::move(a));
      m_.order.push_back({DeclRef::Kind::Alias, static_cast<std::uint32_t>(m_.aliases.size() - 1)});
      return;
    }
    if (is("const_assert")) {
      next();
      m_.const_asserts.push_back(expression());
      m_.order.push_back({DeclRef::Kind::ConstAssert, static_cast<std::uint32_t>(m_.const_asserts.size() - 1)});
      expect(";");
      return;
    }
    if (is("const")) {
      next();
      ConstDecl c;
      const Token& name = ident("a constant name");
      c.name = std::string(name.text);
      c.span = name.span;
      if (accept(":")) c.declared = type();
      expect("=");
      c.init = expression();
      expect(";");
      m_.consts.push_back(std::move(c));
      m_.order.push_back({DeclRef::Kind::Const, static_cast<std::uint32_t>(m_.consts.size() - 1)});
      return;
    }
    if (is("override") || is("var")) {
      Global g;
      g.is_override = is("override");
      next();
      if (!g.is_override && is("<")) {
        const Token& open = next();
        const Token& space = ident("an address space");
        g.space_written = address_space(space);
        if (accept(",")) g.access_written = access_mode(ident("an access mode"));
        close_template(open);
      }
      const Token& name = ident("a variable name");
      g.name = std::string(name.text);
      g.span = name.span;
      if (accept(":")) g.declared = type();
      if (accept("=")) g.init = expression();
      expect(";");
      for (const Attr& a : attrs) {
        if (a.name == "group") g.group_expr = one_arg(a);
        else if (a.name == "binding") g.binding_expr = one_arg(a);
        else if (a.name == "id") g.id_expr = one_arg(a);
      }
      m_.globals.push_back(std::move(g));
      m_.order.push_back({DeclRef::Kind::Global, static_cast<std::uint32_t>(m_.globals.size() - 1)});
      return;
    }
    if (is("fn")) return function(attrs);
    fail_here("a declaration");
  }

  AddressSpace address_space(const Token& t) {
    if (t.text == "function") return AddressSpace::Function;
    if (t.text == "private") return AddressSpace::Private;
    if (t.text == "workgroup") return AddressSpace::Workgroup;
    if (t.text == "uniform") return AddressSpace::Uniform;
    if (t.text == "storage") return AddressSpace::Storage;
    fail("unknown address space '" + std::string(t.text) + "'", t.span);
  }
  Access access_mode(const Token& t) {
    if (t.text == "read") return Access::Read;
    if (t.text == "write") return Access::Write;
    if (t.text == "read_write") return Access::ReadWrite;
    fail("unknown access mode '" + std::string(t.text) + "'", t.span);
  }

  void struct_decl() {
    next();
    StructDecl s;
    const Token& name = ident("a structure name");
    s.name = std::string(name.text);
    s.span = name.span;
    const Token& open = peek();
    expect("{");
    while (!is("}")) {
      if (peek().kind == Tok::End) close("}", open);
      StructDecl::Member mem;
      for (const Attr& a : attributes()) {
        io_attr(a, mem.io);
        if (a.name == "align") mem.align_expr = one_arg(a);
        if (a.name == "size") mem.size_expr = one_arg(a);
      }
      const Token& mname = ident("a member name");
      mem.name = std::string(mname.text);
      mem.span = mname.span;
      expect(":");
      mem.declared = type();
      s.members.push_back(std::move(mem));
      if (!accept(",")) break;
    }
    close("}", open);
    accept(";");
    m_.structs.push_back(std::move(s));
    m_.order.push_back({DeclRef::Kind::Struct, static_cast<std::uint32_t>(m_.structs.size() - 1)});
  }

  void function(const std::vector<Attr>& attrs) {
    next();
    Function f;
    const Token& name = ident("a function name");
    f.name = std::string(name.text);
    f.span = name.span;
    for (const Attr& a : attrs) {
      if (a.name == "vertex") f.stage = Stage::Vertex;
      else if (a.name == "fragment") f.stage = Stage::Fragment;
      else if (a.name == "compute") f.stage = Stage::Compute;
      else if (a.name == "must_use") f.must_use = true;
      else if (a.diagnostic) f.diagnostics.push_back(*a.diagnostic);
      else if (a.name == "workgroup_size") {
        if (a.args.empty() || a.args.size() > 3) fail("@workgroup_size takes one to three values", a.span);
        f.workgroup_size = a.args;
      }
    }
    const Token& open = peek();
    expect("(");
    while (!is(")")) {
      if (peek().kind == Tok::End) close(")", open);
      Param p;
      for (const Attr& a : attributes()) io_attr(a, p.io);
      const Token& pname = ident("a parameter name");
      p.name = std::string(pname.text);
      p.span = pname.span;
      expect(":");
      p.declared = type();
      f.params.push_back(std::move(p));
      if (!accept(",")) break;
    }
    close(")", open);
    if (accept("->")) {
      for (const Attr& a : attributes()) io_attr(a, f.result_io);
      f.result_declared = type();
    }
    locals_ = &f.locals;
    f.body = block();
    locals_ = nullptr;
    m_.functions.push_back(std::move(f));
    m_.order.push_back({DeclRef::Kind::Function, static_cast<std::uint32_t>(m_.functions.size() - 1)});
  }

  // ---- types
  std::shared_ptr<TypeExpr> type() {
    Depth depth(*this);
    auto t = std::make_shared<TypeExpr>();
    const Token& name = peek();
    if (name.kind != Tok::Ident) fail_here("a type");
    next();
    t->name = std::string(name.text);
    if (is("<") && takes_template(t->name)) {
      const Token& open = next();
      while (true) {
        t->args.push_back(template_arg());
        if (!accept(",")) break;
        if (is(">") || is(">>") || is(">=")) break;
      }
      close_template(open);
    }
    t->span = from(name.span);
    return t;
  }
  TemplateArg template_arg() {
    TemplateArg a;
    const Token& t = peek();
    const bool type_like = t.kind == Tok::Ident && !reserved_word(t.text) &&
                           ((is("<", 1) && takes_template(t.text)) || is(",", 1) || is(">", 1) || is(">>", 1) ||
                            is(">=", 1));
    if (type_like) {
      a.type = type();
    } else {
      ++template_depth_;
      a.expr = expression();
      --template_depth_;
    }
    return a;
  }

  // ---- statements
  // A compound statement, with its @diagnostic attributes (or the ones
  // the caller read before it).
  StmtId block(std::vector<DiagnosticFilter> filters = {}) {
    Depth depth(*this);
    for (DiagnosticFilter& d : statement_attributes()) filters.push_back(std::move(d));
    const Token& open = peek();
    expect("{");
    Stmt b;
    b.kind = StmtKind::Block;
    b.span = open.span;
    b.diagnostics = std::move(filters);
    while (!is("}")) {
      if (peek().kind == Tok::End) close("}", open);
      if (accept(";")) continue;
      b.body.push_back(statement());
    }
    close("}", open);
    b.span = from(open.span);
    return add(std::move(b));
  }

  StmtId statement() {
    Depth depth(*this);
    // @diagnostic before a compound, if, switch, loop, for or while statement.
    std::vector<DiagnosticFilter> filters = statement_attributes();
    const Token& first = peek();
    Stmt s;
    s.span = first.span;
    s.diagnostics = filters;
    if (!filters.empty() && !(is("{") || is("if") || is("switch") || is("loop") || is("for") || is("while"))) {
      fail("@diagnostic applies to compound, if, switch, loop, for and while statements", filters.front().span);
    }
    if (is("{")) return block(std::move(filters));
    if (is("if")) {
      const StmtId id = if_stmt();
      m_.stmts[id].diagnostics = std::move(filters);
      return id;
    }
    if (is("var") || is("let") || is("const")) {
      StmtId id = var_decl();
      expect(";");
      return id;
    }
    if (accept("return")) {
      s.kind = StmtKind::Return;
      if (!is(";")) s.rhs = expression();
      expect(";");
      s.span = from(first.span);
      return add(std::move(s));
    }
    if (accept("switch")) {
      s.kind = StmtKind::Switch;
      s.rhs = expression();
      for (DiagnosticFilter& d : statement_attributes()) s.diagnostics.push_back(std::move(d));  // the switch body's
      const Token& open = peek();
      expect("{");
      while (!is("}")) {
        if (peek().kind == Tok::End) close("}", open);
        SwitchCase c;
        if (accept("default")) {
          c.has_default = true;
        } else {
          expect("case");
          while (!is(":") && !is("{")) {
            if (accept("default")) c.has_default = true;
            else c.selectors.push_back(expression());
            if (!accept(",")) break;
          }
        }
        accept(":");
        c.body = block();
        s.cases.push_back(std::move(c));
      }
      close("}", open);
      s.span = from(first.span);
      return add(std::move(s));
    }
    if (accept("loop")) {
      s.kind = StmtKind::Loop;
      std::vector<DiagnosticFilter> body_filters = statement_attributes();
      const Token& open = peek();
      expect("{");
      Stmt body;
      body.kind = StmtKind::Block;
      body.span = open.span;
      body.diagnostics = std::move(body_filters);
      while (!is("}")) {
        if (peek().kind == Tok::End) close("}", open);
        if (accept(";")) continue;
        if (is("continuing")) {
          next();
          s.continuing = continuing_block();
          break;
        }
        body.body.push_back(statement());
      }
      close("}", open);
      s.block = add(std::move(body));
      s.span = from(first.span);
      return add(std::move(s));
    }
    if (accept("for")) {
      s.kind = StmtKind::For;
      const Token& open = peek();
      expect("(");
      if (!is(";")) s.init = is("var") || is("let") || is("const") ? var_decl() : simple_statement();
      expect(";");
      if (!is(";")) s.rhs = expression();
      expect(";");
      if (!is(")")) s.update = simple_statement();
      close(")", open);
      s.block = block();
      s.span = from(first.span);
      return add(std::move(s));
    }
    if (accept("while")) {
      s.kind = StmtKind::While;
      s.rhs = expression();
      s.block = block();
      s.span = from(first.span);
      return add(std::move(s));
    }
    if (accept("break")) {
      s.kind = StmtKind::Break;
      if (is("if")) fail("'break if' is only allowed at the end of a continuing block", first.span);
      expect(";");
      return add(std::move(s));
    }
    if (accept("continue")) {
      s.kind = StmtKind::Continue;
      expect(";");
      return add(std::move(s));
    }
    if (accept("discard")) {
      s.kind = StmtKind::Discard;
      expect(";");
      return add(std::move(s));
    }
    if (accept("const_assert")) {
      s.kind = StmtKind::ConstAssert;
      s.rhs = expression();
      expect(";");
      return add(std::move(s));
    }
    StmtId id = simple_statement();
    expect(";");
    return id;
  }

  StmtId continuing_block() {
    std::vector<DiagnosticFilter> filters = statement_attributes();
    const Token& open = peek();
    expect("{");
    Stmt b;
    b.kind = StmtKind::Block;
    b.diagnostics = std::move(filters);
    while (!is("}")) {
      if (peek().kind == Tok::End) close("}", open);
      if (accept(";")) continue;
      if (is("break") && is("if", 1)) {
        const Token& first = next();
        next();
        Stmt s;
        s.kind = StmtKind::BreakIf;
        s.rhs = expression();
        expect(";");
        s.span = from(first.span);
        b.body.push_back(add(std::move(s)));
        if (!is("}")) fail("'break if' must be the last statement of a continuing block", s.span);
        break;
      }
      b.body.push_back(statement());
    }
    close("}", open);
    b.span = from(open.span);
    return add(std::move(b));
  }

  StmtId if_stmt() {
    const Token& first = next();
    Stmt s;
    s.kind = StmtKind::If;
    s.rhs = expression();
    s.block = block();
    if (accept("else")) {
      if (is("if")) s.else_block = if_stmt();
      else s.else_block = block();
    }
    s.span = from(first.span);
    return add(std::move(s));
  }

  StmtId var_decl() {
    const Token& kw = next();
    Local l;
    l.kind = kw.text == "var" ? Local::Kind::Var : kw.text == "let" ? Local::Kind::Let : Local::Kind::Const;
    if (l.kind == Local::Kind::Var && is("<")) {
      const Token& open = next();
      const Token& space = ident("an address space");
      if (space.text != "function") fail("a variable in a function must be in the function address space", space.span);
      close_template(open);
    }
    const Token& name = ident("a variable name");
    l.name = std::string(name.text);
    l.span = name.span;
    if (accept(":")) l.declared = type();
    if (accept("=")) l.init = expression();
    else if (l.kind != Local::Kind::Var) fail_here("'='");
    Stmt s;
    s.kind = StmtKind::VarDecl;
    s.span = from(kw.span);
    if (locals_ == nullptr) fail("declaration outside a function", kw.span);
    locals_->push_back(std::move(l));
    s.local = static_cast<std::uint32_t>(locals_->size() - 1);
    return add(std::move(s));
  }

  // Assignment, increment, call or phony assignment (no trailing ';').
  StmtId simple_statement() {
    const Token& first = peek();
    Stmt s;
    if (is("_") && is("=", 1)) {
      next();
      next();
      s.kind = StmtKind::Phony;
      s.rhs = expression();
      s.span = from(first.span);
      return add(std::move(s));
    }
    const ExprId lhs = unary();
    s.lhs = lhs;
    static constexpr std::pair<std::string_view, Op> COMPOUND[] = {
        {"+=", Op::Add}, {"-=", Op::Sub}, {"*=", Op::Mul}, {"/=", Op::Div}, {"%=", Op::Rem},
        {"&=", Op::And}, {"|=", Op::Or},  {"^=", Op::Xor}, {"<<=", Op::Shl}, {">>=", Op::Shr}};
    if (accept("=")) {
      s.kind = StmtKind::Assign;
      s.rhs = expression();
    } else if (accept("++")) {
      s.kind = StmtKind::Increment;
    } else if (accept("--")) {
      s.kind = StmtKind::Decrement;
    } else {
      bool compound = false;
      for (const auto& [text, op] : COMPOUND) {
        if (accept(text)) {
          s.kind = StmtKind::CompoundAssign;
          s.op = op;
          s.rhs = expression();
          compound = true;
          break;
        }
      }
      if (!compound) {
        if (m_.exprs[lhs].kind != ExprKind::Call) fail_here("'=' or a function call");
        s.kind = StmtKind::Call;
      }
    }
    s.span = from(first.span);
    return add(std::move(s));
  }

  // ---- expressions
  ExprId expression() { return binary(0); }

  static int precedence(std::string_view op, Op& out) {
    struct Row {
      std::string_view text;
      Op op;
      int prec;
    };
    static constexpr Row ROWS[] = {
        {"||", Op::LogicalOr, 1}, {"&&", Op::LogicalAnd, 2}, {"|", Op::Or, 3},  {"^", Op::Xor, 4},
        {"&", Op::And, 5},        {"==", Op::Eq, 6},         {"!=", Op::Ne, 6}, {"<", Op::Lt, 7},
        {"<=", Op::Le, 7},        {">", Op::Gt, 7},          {">=", Op::Ge, 7}, {"<<", Op::Shl, 8},
        {">>", Op::Shr, 8},       {"+", Op::Add, 9},         {"-", Op::Sub, 9}, {"*", Op::Mul, 10},
        {"/", Op::Div, 10},       {"%", Op::Rem, 10},
    };
    for (const Row& r : ROWS) {
      if (r.text == op) {
        out = r.op;
        return r.prec;
      }
    }
    return -1;
  }

  ExprId binary(int min_prec) {
    Depth depth(*this);
    ExprId lhs = unary();
    while (true) {
      const Token& t = peek();
      if (t.kind != Tok::Punct) break;
      if (template_depth_ > 0 && (t.text == ">" || t.text == ">>" || t.text == ">=")) break;
      Op op{};
      // After an operand `--` is a minus and a negation (`a--b` is `a - (-b)`):
      // the decrement is a statement of its own.
      const bool minus_minus = t.text == "--";
      const int prec = minus_minus ? precedence("-", op) : precedence(t.text, op);
      if (prec < 0 || prec <= min_prec) break;
      if (minus_minus) {
        Token& tok = t_[pos_];
        tok.text.remove_prefix(1);
        tok.span.offset += 1;
        tok.span.length -= 1;
      } else {
        next();
      }
      const ExprId rhs = binary(prec);
      Expr e;
      e.kind = ExprKind::Binary;
      e.op = op;
      e.args = {lhs, rhs};
      e.span = Span{m_.exprs[lhs].span.offset, 0};
      e.span = from(e.span);
      lhs = add(std::move(e));
    }
    return lhs;
  }

  ExprId unary() {
    Depth depth(*this);
    const Token& t = peek();
    Op op{};
    bool is_unary = true;
    if (is("-")) op = Op::Neg;
    else if (is("!")) op = Op::Not;
    else if (is("~")) op = Op::BitNot;
    else if (is("&")) op = Op::AddressOf;
    else if (is("*")) op = Op::Deref;
    else if (is("&&") || is("--")) {
      // `&&x` is `&(&x)`, `--x` is `-(-x)`: split the pair.
      Token& tok = t_[pos_];
      const Span outer{tok.span.offset, 1};
      tok.text.remove_prefix(1);
      tok.span.offset += 1;
      tok.span.length -= 1;
      const Op inner_op = tok.text == "&" ? Op::AddressOf : Op::Neg;
      Expr e;
      e.kind = ExprKind::Unary;
      e.op = inner_op;
      e.args = {unary()};
      e.span = from(outer);
      return add(std::move(e));
    } else is_unary = false;
    if (is_unary) {
      next();
      Expr e;
      e.kind = ExprKind::Unary;
      e.op = op;
      e.args = {unary()};
      e.span = from(t.span);
      return add(std::move(e));
    }
    return postfix(primary());
  }

  ExprId postfix(ExprId base) {
    while (true) {
      if (is("[")) {
        const Token& open = next();
        Expr e;
        e.kind = ExprKind::Index;
        const int saved = template_depth_;
        template_depth_ = 0;
        e.args = {base, expression()};
        template_depth_ = saved;
        close("]", open);
        e.span = from(m_.exprs[base].span);
        base = add(std::move(e));
      } else if (is(".")) {
        next();
        const Token& name = peek();
        if (name.kind != Tok::Ident) fail_here("a member name");
        next();
        Expr e;
        e.kind = ExprKind::Member;
        e.name = std::string(name.text);
        e.args = {base};
        e.span = from(m_.exprs[base].span);
        base = add(std::move(e));
      } else {
        return base;
      }
    }
  }

  ExprId primary() {
    const Token& t = peek();
    if (t.kind == Tok::Int || t.kind == Tok::Float) {
      next();
      return literal(t);
    }
    if (is("(")) {
      const Token& open = next();
      const int saved = template_depth_;
      template_depth_ = 0;
      const ExprId inner = expression();
      template_depth_ = saved;
      close(")", open);
      return inner;
    }
    if (t.kind != Tok::Ident) fail_here("an expression");
    if (t.text == "true" || t.text == "false") {
      next();
      Expr e;
      e.kind = ExprKind::Literal;
      e.literal = Scalar{TypeKind::Bool, t.text == "true" ? 1 : 0, 0};
      e.span = t.span;
      return add(std::move(e));
    }
    if (reserved_word(t.text)) fail("'" + std::string(t.text) + "' is a reserved word", t.span);
    Expr e;
    e.span = t.span;
    if (is("<", 1) && takes_template(t.text)) {
      e.ctor = type();
      e.name = e.ctor->name;
    } else {
      next();
      e.name = std::string(t.text);
    }
    if (is("(")) {
      const Token& open = next();
      e.kind = ExprKind::Call;
      const int saved = template_depth_;
      template_depth_ = 0;
      while (!is(")")) {
        if (peek().kind == Tok::End) close(")", open);
        e.args.push_back(expression());
        if (!accept(",")) break;
      }
      template_depth_ = saved;
      close(")", open);
      e.span = from(t.span);
      return add(std::move(e));
    }
    if (e.ctor) fail("a type is not a value", e.span);
    e.kind = ExprKind::Ident;
    return add(std::move(e));
  }

  ExprId literal(const Token& t) {
    Expr e;
    e.kind = ExprKind::Literal;
    e.span = t.span;
    std::string text(t.text);
    const char suffix = text.back();
    if (t.kind == Tok::Int) {
      TypeKind k = TypeKind::AbstractInt;
      if (suffix == 'i') k = TypeKind::I32;
      if (suffix == 'u') k = TypeKind::U32;
      if (k != TypeKind::AbstractInt) text.pop_back();
      const bool hex = text.size() > 1 && (text[1] == 'x' || text[1] == 'X');
      if (!hex && text.size() > 1 && text[0] == '0') fail("integer literals cannot have leading zeros", t.span);
      errno = 0;
      const unsigned long long v = std::strtoull(text.c_str(), nullptr, hex ? 16 : 10);
      const unsigned long long max = k == TypeKind::I32 ? 0x80000000ull : k == TypeKind::U32 ? 0xFFFFFFFFull : 0x8000000000000000ull;
      if (errno == ERANGE || v > max) fail("integer literal out of range", t.span);
      e.literal = Scalar{k, static_cast<std::int64_t>(v), 0};
      // 2147483648i only as the operand of a negation; checked by validation.
      return add(std::move(e));
    }
    TypeKind k = TypeKind::AbstractFloat;
    const bool hex = text.size() > 1 && (text[1] == 'x' || text[1] == 'X');
    if (suffix == 'f' && !hex) k = TypeKind::F32;
    if (suffix == 'h' && !hex) k = TypeKind::F16;
    if (hex && (suffix == 'f' || suffix == 'h') && text.find_first_of("pP") != std::string::npos) {
      k = suffix == 'f' ? TypeKind::F32 : TypeKind::F16;
    }
    if (k != TypeKind::AbstractFloat) text.pop_back();
    if (hex && text.find_first_of("pP") == std::string::npos) text += "p0";
    const double v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v)) fail("float literal out of range", t.span);
    if (k == TypeKind::F32) {
      if (std::fabs(v) > 3.40282346638528859812e38) fail("f32 literal out of range", t.span);
      e.literal = Scalar{k, 0, static_cast<double>(static_cast<float>(v))};
    } else {
      e.literal = Scalar{k, 0, v};
    }
    return add(std::move(e));
  }

  std::string_view src_;
  std::vector<Token> t_;
  std::size_t pos_ = 0;
  Module& m_;
  std::vector<Local>* locals_ = nullptr;
  int depth_ = 0;
  int template_depth_ = 0;
};

}  // namespace

void locate(Diagnostic& d, std::string_view source) {
  if (!d.has_span) return;
  std::uint32_t line = 1;
  std::uint32_t line_start = 0;
  const std::uint32_t end = std::min<std::uint32_t>(d.span.offset, static_cast<std::uint32_t>(source.size()));
  for (std::uint32_t i = 0; i < end; ++i) {
    if (source[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  d.line = line;
  d.column = end - line_start + 1;
}

fw::Expected<Module, Diagnostic> parse(std::string_view source) {
  Module m;
  m.source = std::string(source);
  std::vector<Token> toks;
  if (auto e = lex(source, toks)) {
    Diagnostic d;
    d.kind = DiagnosticKind::Parse;
    d.message = e->message;
    d.has_span = true;
    d.span = e->span;
    locate(d, source);
    return fw::unexpected(d);
  }
  try {
    Parser p(source, std::move(toks), m);
    p.module();
  } catch (ParseFailure& f) {
    locate(f.d, source);
    return fw::unexpected(std::move(f.d));
  }
  return m;
}

}  // namespace kelvo::gpu_core::wgsl
