#include "kelvo/game/records/tile_catalog.hpp"

#include "kelvo/game/json/document.hpp"

namespace kelvo::game::world {

std::optional<std::size_t> tile_asset_member(std::string_view key) {
  if (key == "asset") return 0;
  if (key == "bytes") return 1;
  if (key == "uploadBytes") return 2;
  return std::nullopt;
}

std::optional<std::size_t> tile_asset_member(std::uint64_t index) {
  if (index <= 2) return static_cast<std::size_t>(index);
  return std::nullopt;
}

fw::Expected<std::vector<RawCell>, json::Error> read_raw_cells(std::string_view text) {
  return json::read_document<std::vector<RawCell>>(text);
}

fw::Expected<std::vector<DistrictAsset>, json::Error> read_district_assets(std::string_view text) {
  return json::read_document<std::vector<DistrictAsset>>(text);
}

}  // namespace kelvo::game::world

namespace kelvo::game::json {

namespace {

// A base-asset member kept aside while the entry is read: read once the
// entry has closed, in document order, from where its value starts.
struct KeptMember {
  std::size_t member = 0;
  std::size_t key_offset = 0;
  Reader::Mark value;
};

bool read_base_member(Reader& r, world::TileAsset& base, std::size_t member) {
  switch (member) {
    case 0: return read_value(r, base.asset);
    case 1: return read_value(r, base.bytes);
    default: return read_value(r, base.upload_bytes);
  }
}

}  // namespace

bool Codec<world::RawCell>::read(Reader& r, world::RawCell& out) {
  static constexpr std::string_view base_keys[] = {"asset", "bytes", "uploadBytes"};
  if (!r.enter_object("struct RawCell")) return false;
  bool seen_cell = false;
  bool seen_detail = false;
  // An entry has a handful of keys; the base takes at most three unless a
  // key repeats, which fails below anyway.
  std::vector<KeptMember> kept;
  std::string_view key;
  std::size_t key_offset = 0;
  for (bool first = true;; first = false) {
    const Reader::Step s = r.next_key(first, key, key_offset);
    if (s == Reader::Step::Fail) return false;
    if (s == Reader::Step::End) break;
    if (key == "cell") {
      if (seen_cell) return fail_duplicate_field(r, "cell", key_offset);
      seen_cell = true;
      if (!read_value(r, out.cell)) return false;
    } else if (key == "detail") {
      if (seen_detail) return fail_duplicate_field(r, "detail", key_offset);
      seen_detail = true;
      if (!read_value(r, out.detail)) return false;
    } else {
      // Every other member is taken whole, so it must be well-formed and
      // within the nesting limit even when the base does not use it.
      const auto member = world::tile_asset_member(key);
      if (member) kept.push_back(KeptMember{*member, key_offset, r.mark()});
      if (!r.skip_value()) return false;
    }
  }
  const std::size_t close = r.last_close_offset();
  if (!seen_cell) return fail_missing_field(r, "cell", close);

  const Reader::Mark after = r.mark();
  unsigned seen = 0;
  for (const KeptMember& k : kept) {
    const unsigned bit = 1u << k.member;
    if (seen & bit) return fail_duplicate_field(r, base_keys[k.member], k.key_offset);
    seen |= bit;
    r.rewind(k.value);
    if (!read_base_member(r, out.base, k.member)) return false;
  }
  r.rewind(after);
  if (!(seen & 1u)) return fail_missing_field(r, "asset", close);
  if (!(seen & 2u)) return fail_missing_field(r, "bytes", close);
  return true;
}

}  // namespace kelvo::game::json
