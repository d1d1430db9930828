/*
 * Turns a cache record into one compact JSON object by hand and reads one back through the shared
 * document reader.
 */
#include "kelvo/game/records/asset_record.hpp"

#include "kelvo/game/json/document.hpp"
#include "kelvo/game/json/writer.hpp"

namespace kelvo::game::asset_cache {

std::string Record::to_json() const {
  std::string out;
  out.reserve(128);
  out.push_back('{');
  json::write_key(out, "checked");
  json::write_u64(out, checked);
  out.push_back(',');
  json::write_key(out, "etag");
  json::write_string(out, etag);
  out.push_back(',');
  json::write_key(out, "blob");
  // A missing blob is written as null, not left out, so the object has the same four keys every
  // time.
  if (blob) {
    json::write_string(out, *blob);
  } else {
    json::write_null(out);
  }
  out.push_back(',');
  json::write_key(out, "revoked");
  json::write_bool(out, revoked);
  out.push_back('}');
  return out;
}

fw::Expected<Record, json::Error> read_record(std::string_view bytes) {
  return json::read_document<Record>(bytes);
}

}  // namespace kelvo::game::asset_cache
