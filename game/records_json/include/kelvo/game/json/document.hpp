#pragma once
// Entry points: one value at a reader's cursor, or a whole text that must
// hold exactly one value followed only by whitespace. On failure nothing of
// the partly read value survives; the error carries message and position.

#include <string_view>

#include "fw/core/expected.hpp"
#include "kelvo/game/json/codec.hpp"
#include "kelvo/game/json/error.hpp"
#include "kelvo/game/json/reader.hpp"
#include "kelvo/game/json/record.hpp"

namespace kelvo::game::json {

template <class T>
fw::Expected<T, Error> read(Reader& r) {
  T value{};
  if (!read_value(r, value)) return fw::unexpected(r.error());
  return value;
}

template <class T>
fw::Expected<T, Error> read_document(std::string_view text) {
  Reader r(text);
  T value{};
  if (!read_value(r, value) || !r.finish()) return fw::unexpected(r.take_error());
  return value;
}

}  // namespace kelvo::game::json
