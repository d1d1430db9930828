#pragma once
// One module split into tokens and top-level items. Parsing does not depend
// on definitions, so a parsed module serves every link.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/gpu_core/shader/preprocess_error.hpp"

namespace kelvo::gpu_core::shader {

struct Token {
  enum class Kind : std::uint8_t { Ident, Number, Punct };
  Kind kind = Kind::Punct;
  std::uint32_t begin = 0;  // byte offsets into the module's code
  std::uint32_t end = 0;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

enum class ConditionKind : std::uint8_t { None, If, Elif, Else };

struct ImportPath {
  std::vector<std::string> segments;  // e.g. package, lighting, shadows, sample
  std::uint32_t token = 0;            // where the path starts, for errors
};

struct Item {
  enum class Kind : std::uint8_t { Import, Directive, Fn, Struct, Const, Override, Var, Alias, ConstAssert };
  Kind kind = Kind::Fn;
  std::uint32_t first = 0;   // first token (attributes included)
  std::uint32_t end = 0;     // one past the last token
  std::string name;          // declared name (declarations only)
  std::uint32_t name_token = 0;
  ConditionKind condition = ConditionKind::None;
  std::uint32_t cond_first = 0, cond_end = 0;  // expression tokens (inside the parentheses)
  std::vector<ImportPath> imports;
  bool is_declaration() const { return kind != Kind::Import && kind != Kind::Directive && kind != Kind::ConstAssert; }
};

struct ParsedModule {
  std::string file;         // registered path, for messages
  std::string module_path;  // package::a::b
  std::string code;         // source with comments blanked (same offsets)
  std::vector<Token> tokens;
  std::vector<Item> items;

  std::string_view text(const Token& t) const { return std::string_view(code).substr(t.begin, t.end - t.begin); }
  std::string_view text(std::uint32_t i) const { return text(tokens[i]); }
  bool is(std::uint32_t i, std::string_view s) const { return i < tokens.size() && text(i) == s; }
  PreprocessError error_at(std::uint32_t token, std::string message) const;
};

fw::Expected<ParsedModule, PreprocessError> parse_module(std::string file, std::string module_path, const std::string& source);

// Index one past the bracket matching the one at `open` ('(' '[' '{').
std::uint32_t matching(const ParsedModule& m, std::uint32_t open);

}  // namespace kelvo::gpu_core::shader
