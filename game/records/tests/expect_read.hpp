#pragma once
// Table helpers: a text either reads to a value or fails with an exact
// message at a line and column.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "kelvo/game/json/document.hpp"

namespace kelvo::game::testing {

struct Failure {
  std::string message;
  std::uint32_t line = 1;
  std::uint32_t column = 0;
};

struct FailureCase {
  const char* what;
  std::string text;
  Failure want;
};

template <class Result>
void expect_failure(const Result& got, const Failure& want, std::string_view what) {
  SCOPED_TRACE(std::string(what));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, want.message);
  EXPECT_EQ(got.error().line, want.line);
  EXPECT_EQ(got.error().column, want.column);
}

template <class T>
void expect_failures(std::initializer_list<FailureCase> cases) {
  for (const auto& c : cases) {
    expect_failure(json::read_document<T>(c.text), c.want, std::string(c.what) + ": " + c.text);
  }
}

template <class T>
T must_read(std::string_view text) {
  auto got = json::read_document<T>(text);
  if (!got.has_value()) {
    ADD_FAILURE() << text << "\n  -> " << got.error().to_string();
    return T{};
  }
  return std::move(got).value();
}

}  // namespace kelvo::game::testing

namespace kelvo::game::testing {

// 1-based column of the first occurrence of `needle` on the line where it
// stands; keeps tables readable for long single-line texts.
inline std::uint32_t col(std::string_view text, std::string_view needle) {
  const std::size_t at = text.find(needle);
  EXPECT_NE(at, std::string_view::npos) << needle;
  const std::size_t line_start = text.rfind('\n', at);
  return static_cast<std::uint32_t>(line_start == std::string_view::npos ? at + 1 : at - line_start);
}

}  // namespace kelvo::game::testing
