/*
 * Builds the two key-related messages with the key in backquotes and hands them to Reader::fail,
 * whose false result goes straight back to the calling loop.
 */
#include "kelvo/platform/json/containers.hpp"

namespace kelvo::platform::json {

bool fail_duplicate_field(Reader& r, std::string_view key, std::size_t key_offset) {
  std::string msg = "duplicate field `";
  msg.append(key);
  msg.push_back('`');
  return r.fail(ErrorKind::DuplicateField, std::move(msg), key_offset);
}

bool fail_missing_field(Reader& r, std::string_view key, std::size_t close_offset) {
  std::string msg = "missing field `";
  msg.append(key);
  msg.push_back('`');
  return r.fail(ErrorKind::MissingField, std::move(msg), close_offset);
}

}  // namespace kelvo::platform::json
