/*
 * Turns an already parsed JSON array into a vector of unsigned integers, or into an error worded
 * like those of the text reader. Both public functions run the same template, which differs only
 * in the element type and the type name put into messages. The first element that does not fit
 * ends the read, and the partly filled vector is dropped.
 */
#include "kelvo/game/json/parsed_lists.hpp"

#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace kelvo::game::json {

namespace {

std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    // dump() adds the quotation marks and escapes, so the text 1 is described as string "1" and
    // can't be confused with the integer.
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: break;
  }
  return "value";
}

Error type_error(const nlohmann::json& v, std::string_view expected) {
  return Error{ErrorKind::InvalidType, "invalid type: " + describe(v) + ", expected " + std::string(expected), 0, 0};
}

template <class U>
fw::Expected<std::vector<U>, Error> read_list(const nlohmann::json& value, std::string_view name) {
  if (!value.is_array()) return fw::unexpected(type_error(value, "a sequence"));
  std::vector<U> out;
  out.reserve(value.size());
  for (const auto& e : value) {
    // This test must come first, since is_number_integer() is also true for unsigned values.
    if (e.is_number_unsigned()) {
      const auto v = e.get<std::uint64_t>();
      // The comparison is made in 64 bits before narrowing. For u8, 256 is refused here, where a
      // bare cast would turn it into 0.
      if (v > std::numeric_limits<U>::max()) {
        return fw::unexpected(Error{ErrorKind::InvalidValue,
                                    "invalid value: integer `" + e.dump() + "`, expected " + std::string(name), 0, 0});
      }
      out.push_back(static_cast<U>(v));
    } else if (e.is_number_integer()) {
      // A signed integer in a parsed document is negative (non-negative
      // ones parse as unsigned), so it never fits.
      const auto v = e.get<std::int64_t>();
      // A value built in code from a signed int can hold a non-negative number as signed, and it
      // passes here if in range. The sign is tested first because the cast would turn -1 into a
      // huge number.
      if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<U>::max()) {
        return fw::unexpected(Error{ErrorKind::InvalidValue,
                                    "invalid value: integer `" + e.dump() + "`, expected " + std::string(name), 0, 0});
      }
      out.push_back(static_cast<U>(v));
    } else {
      return fw::unexpected(type_error(e, name));
    }
  }
  return out;
}

}  // namespace

fw::Expected<std::vector<std::uint8_t>, Error> read_u8_list(const nlohmann::json& value) {
  return read_list<std::uint8_t>(value, "u8");
}

fw::Expected<std::vector<std::uint32_t>, Error> read_u32_list(const nlohmann::json& value) {
  return read_list<std::uint32_t>(value, "u32");
}

}  // namespace kelvo::game::json
