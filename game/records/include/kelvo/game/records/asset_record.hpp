#pragma once
// The asset cache's record of one asset check, stored as
// records/{name}.json under the cache root. Read back from the file's bytes
// and written as one line of compact JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fw/core/expected.hpp"
#include "kelvo/game/json/record.hpp"

namespace kelvo::game::asset_cache {

struct Record {
  // Whole seconds since the UNIX epoch of the last answered check; 0 in the
  // empty and in a reset record.
  std::uint64_t checked = 0;
  // Entity tag as the server sent it; empty when none or withdrawn.
  std::string etag;
  // Name of the stored blob (64 hexadecimal digits when sound); none in
  // the empty record, a reset record and after a withdrawal.
  std::optional<std::string> blob;
  // The server answered that the asset no longer exists.
  bool revoked = false;

  // {"checked":N,"etag":"...","blob":"..."|null,"revoked":true|false}
  // with no whitespace and no newline. Never fails; every text it writes
  // reads back to an equal record.
  std::string to_json() const;

  friend bool operator==(const Record&, const Record&) = default;
};

// The whole text must be one record followed only by whitespace; keys and
// texts must be UTF-8.
fw::Expected<Record, json::Error> read_record(std::string_view bytes);

}  // namespace kelvo::game::asset_cache

namespace kelvo::game::json {

template <>
struct RecordTraits<asset_cache::Record> {
  static constexpr std::string_view name = "Record";
  static constexpr auto fields = std::make_tuple(required("checked", &asset_cache::Record::checked),
                                                 required("etag", &asset_cache::Record::etag),
                                                 optional("blob", &asset_cache::Record::blob),
                                                 defaulted("revoked", &asset_cache::Record::revoked));
};

}  // namespace kelvo::game::json
