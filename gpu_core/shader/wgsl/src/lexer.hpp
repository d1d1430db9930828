#pragma once
// WGSL tokens. Comments (line and nested block) and white space are skipped;
// `>>`, `>=` and `>>=` stay whole and the parser splits them when they close
// a template list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/gpu_core/wgsl/module.hpp"

namespace kelvo::gpu_core::wgsl {

enum class Tok : std::uint8_t { Ident, Int, Float, Punct, End };

struct Token {
  Tok kind = Tok::End;
  std::string_view text;  // the punctuation or the word; literals include their suffix
  Span span;
};

struct LexError {
  std::string message;
  Span span;
};

// The whole text as tokens, ending with Tok::End; or the first bad character
// or unterminated comment.
std::optional<LexError> lex(std::string_view source, std::vector<Token>& out);

}  // namespace kelvo::gpu_core::wgsl
