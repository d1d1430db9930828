// The parser's attributes, module-scope declarations, types and
// statements (expressions are in parser_expressions.cpp), and `parse`.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "parser.hpp"

namespace kelvo::gpu_core::wgsl {

namespace parsing {

// Decides whether a `<` after a name opens a template list. After other names, type() leaves the
// `<` unread.
bool takes_template(std::string_view name) {
  static const std::unordered_set<std::string_view> names = {
      "vec2", "vec3", "vec4", "mat2x2", "mat2x3", "mat2x4", "mat3x2", "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4",
      "array", "atomic", "ptr", "bitcast", "binding_array", "texture_1d", "texture_2d", "texture_2d_array", "texture_3d",
      "texture_cube", "texture_cube_array", "texture_multisampled_2d", "texture_storage_1d", "texture_storage_2d",
      "texture_storage_2d_array", "texture_storage_3d"};
  return names.count(name) != 0;
}

// template_arg uses this to keep words such as `true` from being read as a type when a comma or
// `>` follows.
bool reserved_word(std::string_view w) {
  static const std::unordered_set<std::string_view> words = {
      "alias", "break", "case", "const", "const_assert", "continue", "continuing", "default", "diagnostic", "discard",
      "else", "enable", "false", "fn", "for", "if", "let", "loop", "override", "requires", "return", "struct",
      "switch", "true", "var", "while"};
  return words.count(w) != 0;
}

// ---- attributes

DiagnosticFilter Parser::diagnostic_filter(const Token& kw) {
  DiagnosticFilter d;
  // The opening token is kept before it is consumed so that close can be given it along with the
  // expected closer.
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
  // A rule may have two parts joined by a dot; `a.b` is stored as the single string "a.b".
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

std::vector<DiagnosticFilter> Parser::filters_of(const std::vector<Attr>& attrs) {
  std::vector<DiagnosticFilter> out;
  for (const Attr& a : attrs) {
    if (a.diagnostic) out.push_back(*a.diagnostic);
  }
  return out;
}

// Reads the attributes in front of a statement or body and accepts nothing but @diagnostic, so
// filters_of drops none of them.
std::vector<DiagnosticFilter> Parser::statement_attributes() {
  const std::vector<Attr> attrs = attributes();
  for (const Attr& a : attrs) {
    if (!a.diagnostic) fail("@" + a.name + " does not apply to a statement", a.span);
  }
  return filters_of(attrs);
}

std::vector<Parser::Attr> Parser::attributes() {
  std::vector<Attr> out;
  while (is("@")) {
    const Token& at = next();
    Attr a;
    const Token& name = peek();
    if (name.kind != Tok::Ident) fail_here("an attribute name");
    next();
    a.name = std::string(name.text);
    a.span = from(at.span);
    // Has its own parser, because a severity and a rule name are plain words and not expressions.
    if (a.name == "diagnostic") {
      a.diagnostic = diagnostic_filter(at);
      out.push_back(std::move(a));
      continue;
    }
    if (is("(")) {
      const Token& open = next();
      while (!is(")")) {
        // Text that ends inside the list is handed to close with the opening parenthesis, and not
        // to expression().
        if (peek().kind == Tok::End) close(")", open);
        // A bare name in @builtin or @interpolate is kept as a word, since `position` refers to no
        // declaration. The look-ahead makes sure the name is the whole argument; for other
        // attributes, as in `@location(N)`, it is parsed as an expression.
        if (peek().kind == Tok::Ident && (is(",", 1) || is(")", 1)) &&
            (a.name == "builtin" || a.name == "interpolate")) {
          a.words.emplace_back(next().text);
        } else {
          a.args.push_back(expression());
        }
        // After a comma the loop tests for `)` again, so a trailing comma is accepted.
        if (!accept(",")) break;
      }
      close(")", open);
      // Taken again now that the arguments have been read; the first span was for an attribute
      // without a list.
      a.span = from(at.span);
    }
    out.push_back(std::move(a));
  }
  return out;
}

// Copies one attribute into io. Names it does not handle leave io untouched, so struct_decl can
// pass every member attribute through it and then pick out align and size.
void Parser::io_attr(const Attr& a, IoAttrs& io) {
  if (a.name == "location") {
    // A literal is stored as a number straight away; anything else is kept as an expression,
    // because its value is not known while parsing.
    if (literal_arg(a)) io.location = attr_u32(a);
    else io.location_expr = one_arg(a);
  } else if (a.name == "builtin") {
    if (a.words.size() != 1) fail("@builtin takes one name", a.span);
    io.builtin = a.words[0];
  } else if (a.name == "interpolate") {
    if (a.words.empty()) fail("@interpolate takes a type and an optional sampling", a.span);
    io.interpolation = a.words[0];
    // The words are joined into one string: `@interpolate(linear, centroid)` becomes "linear,
    // centroid".
    for (std::size_t i = 1; i < a.words.size(); ++i) io.interpolation += ", " + a.words[i];
  } else if (a.name == "invariant") {
    io.invariant = true;
  } else if (a.name == "blend_src") {
    if (literal_arg(a)) io.blend_src = attr_u32(a);
    else io.blend_src_expr = one_arg(a);
  }
}

std::uint32_t Parser::attr_u32(const Attr& a) {
  // The count is tested first, so args[0] is read only when it exists. The limit of 0xFFFFFFFF
  // makes the narrowing cast below lossless.
  if (a.args.size() != 1 || m_.exprs[a.args[0]].kind != ExprKind::Literal ||
      m_.exprs[a.args[0]].literal.kind == TypeKind::AbstractFloat || m_.exprs[a.args[0]].literal.i < 0 ||
      m_.exprs[a.args[0]].literal.i > 0xFFFFFFFFll) {
    fail("@" + a.name + " takes one non-negative integer", a.span);
  }
  return static_cast<std::uint32_t>(m_.exprs[a.args[0]].literal.i);
}

ExprId Parser::one_arg(const Attr& a) {
  if (a.args.size() != 1) fail("@" + a.name + " takes one value", a.span);
  return a.args[0];
}

// ---- module scope

void Parser::global_decl() {
  // Reads one module-scope declaration. Each kind has its own vector in the module; m_.order
  // records the kind and index of structs, aliases, asserts, constants, globals and functions,
  // which keeps their source order across those vectors.
  Depth depth(*this);
  if (accept(";")) return;
  // Directives are tested before attributes are read, so `@a enable x;` matches no branch and ends
  // at the final fail_here.
  if (is("enable") || is("requires")) {
    const bool enable = is("enable");
    next();
    // Names and their spans are pushed in pairs, so both vectors share an index. The loop
    // condition allows a trailing comma before the semicolon.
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
  // Attributes stand before the keyword, so they are read before the kind of declaration is known
  // and then given to the branch that uses them.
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
    // The index is the size after the push minus one, so the push must come first. The same holds
    // for the other order entries.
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
  // Both kinds share one Global record, set apart by is_override. Only `var` may have an address
  // space in angle brackets, as in `var<storage, read_write>`.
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
    // group, binding and id are stored as unevaluated expressions, so they need not be literals.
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

AddressSpace Parser::address_space(const Token& t) {
  if (t.text == "function") return AddressSpace::Function;
  if (t.text == "private") return AddressSpace::Private;
  if (t.text == "workgroup") return AddressSpace::Workgroup;
  if (t.text == "uniform") return AddressSpace::Uniform;
  if (t.text == "storage") return AddressSpace::Storage;
  // There is no return after this, so fail must not come back; access_mode relies on the same.
  fail("unknown address space '" + std::string(t.text) + "'", t.span);
}

Access Parser::access_mode(const Token& t) {
  if (t.text == "read") return Access::Read;
  if (t.text == "write") return Access::Write;
  if (t.text == "read_write") return Access::ReadWrite;
  fail("unknown access mode '" + std::string(t.text) + "'", t.span);
}

void Parser::struct_decl() {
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
    // The comma after the last member is optional: without one the loop ends, and with one the
    // loop test sees the brace.
    if (!accept(",")) break;
  }
  close("}", open);
  // The semicolon after a structure is optional.
  accept(";");
  m_.structs.push_back(std::move(s));
  m_.order.push_back({DeclRef::Kind::Struct, static_cast<std::uint32_t>(m_.structs.size() - 1)});
}

void Parser::function(const std::vector<Attr>& attrs) {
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
      // Checked here because the sizes are stored as expressions, and the workgroup size has three
      // dimensions at most.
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
    // Attributes of the result stand between the arrow and the type, as in `-> @location(0)
    // vec4<f32>`.
    for (const Attr& a : attributes()) io_attr(a, f.result_io);
    f.result_declared = type();
  }
  // While the body is parsed, var_decl appends to this function's locals through the pointer. It
  // must be set before block() and cleared before f is moved away, as it points into f.
  locals_ = &f.locals;
  f.body = block();
  locals_ = nullptr;
  m_.functions.push_back(std::move(f));
  m_.order.push_back({DeclRef::Kind::Function, static_cast<std::uint32_t>(m_.functions.size() - 1)});
}

// ---- types

std::shared_ptr<TypeExpr> Parser::type() {
  Depth depth(*this);
  auto t = std::make_shared<TypeExpr>();
  const Token& name = peek();
  if (name.kind != Tok::Ident) fail_here("a type");
  next();
  t->name = std::string(name.text);
  // The name is tested as well, so a `<` after a name that takes no template list is left for the
  // caller.
  if (is("<") && takes_template(t->name)) {
    const Token& open = next();
    while (true) {
      t->args.push_back(template_arg());
      if (!accept(",")) break;
      // Reached after a comma, so a trailing comma is allowed. The lexer may have joined the
      // closing `>` with the next character, so `>>` and `>=` count as the end too.
      if (is(">") || is(">>") || is(">=")) break;
    }
    // In `array<vec2<f32>>` one `>>` token closes both lists, so the closer cannot simply be
    // expected as a `>`.
    close_template(open);
  }
  t->span = from(name.span);
  return t;
}

TemplateArg Parser::template_arg() {
  TemplateArg a;
  const Token& t = peek();
  // Decides by looking one token ahead. In `array<f32, N>` the N is followed by `>` and is read as
  // a type name even if it names a constant; in `array<f32, N + 1>` the `+` sends it to
  // expression().
  const bool type_like = t.kind == Tok::Ident && !reserved_word(t.text) &&
                         ((is("<", 1) && takes_template(t.text)) || is(",", 1) || is(">", 1) || is(">>", 1) ||
                          is(">=", 1));
  if (type_like) {
    a.type = type();
  } else {
    // The count is raised just while this expression is parsed, which marks that it stands inside
    // a template list.
    ++template_depth_;
    a.expr = expression();
    --template_depth_;
  }
  return a;
}

// ---- statements

StmtId Parser::block(std::vector<DiagnosticFilter> filters) {
  // filters holds the ones the caller has already read; filters written directly before this brace
  // are added after them.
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
    // Stray semicolons are skipped and add no statement to the body.
    if (accept(";")) continue;
    b.body.push_back(statement());
  }
  close("}", open);
  b.span = from(open.span);
  return add(std::move(b));
}

StmtId Parser::statement() {
  Depth depth(*this);
  // @diagnostic before a compound, if, switch, loop, for or while statement.
  std::vector<DiagnosticFilter> filters = statement_attributes();
  const Token& first = peek();
  Stmt s;
  s.span = first.span;
  // Copied and not moved, because the test below and the block and if branches still need filters.
  s.diagnostics = filters;
  if (!filters.empty() && !(is("{") || is("if") || is("switch") || is("loop") || is("for") || is("while"))) {
    fail("@diagnostic applies to compound, if, switch, loop, for and while statements", filters.front().span);
  }
  if (is("{")) return block(std::move(filters));
  if (is("if")) {
    const StmtId id = if_stmt();
    // if_stmt builds its own statement and knows nothing of these filters, so they are attached
    // afterwards through the returned id.
    m_.stmts[id].diagnostics = std::move(filters);
    return id;
  }
  if (is("var") || is("let") || is("const")) {
    // var_decl leaves the semicolon unread because the header of a `for` uses it too.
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
      // Three forms are handled: `default` alone, `case` with selectors, and `case` with `default`
      // among its selectors. The last two may end in a comma, and the colon before the body is
      // optional.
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
    // The body is parsed here and not by block(), because `continuing` is allowed just at this
    // level and is stored on the loop, not in the body.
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
        // Nothing may follow the continuing block, so the next token has to be the loop's closing
        // brace.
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
    // The three parts of the header may be left out one by one, and `for (;;)` sets none of them.
    if (!is(";")) s.init = is("var") || is("let") || is("const") ? var_decl() : simple_statement();
    expect(";");
    if (!is(";")) s.rhs = expression();
    expect(";");
    // No semicolon follows the update; the closing parenthesis ends it.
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
    // continuing_block handles a valid `break if` itself, so one that gets here is in the wrong
    // place and gets its own message.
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
  // What is left is an assignment, an increment or decrement, or a call.
  StmtId id = simple_statement();
  expect(";");
  return id;
}

// Like block(), but it also accepts `break if` as the last statement.
StmtId Parser::continuing_block() {
  std::vector<DiagnosticFilter> filters = statement_attributes();
  const Token& open = peek();
  expect("{");
  Stmt b;
  b.kind = StmtKind::Block;
  b.diagnostics = std::move(filters);
  while (!is("}")) {
    if (peek().kind == Tok::End) close("}", open);
    if (accept(";")) continue;
    // Looks one token past `break`, so a plain `break` still goes through statement().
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

// Called with `if` still unread. An `else if` is parsed by recursion and becomes a nested If
// statement in else_block, so a chain is a list of Ifs and not one statement with many branches.
StmtId Parser::if_stmt() {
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

StmtId Parser::var_decl() {
  const Token& kw = next();
  Local l;
  l.kind = kw.text == "var" ? Local::Kind::Var : kw.text == "let" ? Local::Kind::Let : Local::Kind::Const;
  if (l.kind == Local::Kind::Var && is("<")) {
    const Token& open = next();
    const Token& space = ident("an address space");
    // The address space may be written out, but inside a function `function` is the one accepted
    // value, so it is checked and not stored.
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
  // Every declaration gets its own slot and the statement refers to it by index, so two locals
  // with the same name stay apart.
  locals_->push_back(std::move(l));
  s.local = static_cast<std::uint32_t>(locals_->size() - 1);
  return add(std::move(s));
}

// Leaves whatever follows unread: statement() expects a semicolon there, while the update part of
// a `for` expects a closing parenthesis.
StmtId Parser::simple_statement() {
  const Token& first = peek();
  Stmt s;
  // Both tokens are tested before either is consumed. The lexer yields a lone `_` as punctuation,
  // so it could not be parsed as an ordinary left side.
  if (is("_") && is("=", 1)) {
    next();
    next();
    s.kind = StmtKind::Phony;
    s.rhs = expression();
    s.span = from(first.span);
    return add(std::move(s));
  }
  // A unary expression is enough for a target such as `*p` or `a[i].x`, and it stops before a
  // binary operator.
  const ExprId lhs = unary();
  s.lhs = lhs;
  // The lexer delivers these operators whole, so their order here does not matter. `x <<= 2`
  // becomes a CompoundAssign with Op::Shl.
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
      // An expression on its own is a statement only if it is a call: `f();` passes, while `a;`
      // fails at the token after it.
      if (m_.exprs[lhs].kind != ExprKind::Call) fail_here("'=' or a function call");
      s.kind = StmtKind::Call;
    }
  }
  s.span = from(first.span);
  return add(std::move(s));
}

}  // namespace parsing

void locate(Diagnostic& d, std::string_view source) {
  if (!d.has_span) return;
  std::uint32_t line = 1;
  std::uint32_t line_start = 0;
  // An offset past the end is clamped, so the loop stays inside the source and the end of the text
  // can be located.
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
  // The module keeps its own copy of the text so that later stages can still locate errors. The
  // tokens view the caller's text instead, which does not move when m is returned.
  m.source = std::string(source);
  std::vector<Token> toks;
  // A lexer error is a plain value without line or column, so it is turned into a Diagnostic here
  // before any parsing starts.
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
    parsing::Parser p(source, std::move(toks), m);
    p.module();
  } catch (parsing::ParseFailure& f) {
    locate(f.d, source);
    return fw::unexpected(std::move(f.d));
  }
  return m;
}

}  // namespace kelvo::gpu_core::wgsl
