/*
 * Parses the manifest, a JSON object of asset names and digest strings, and stops the program if
 * the built-in one does not parse.
 */
#include "kelvo/game/asset_cache/manifest.hpp"

#include "fw/core/fatal.hpp"
#include "kelvo/game/json/reader.hpp"

namespace kelvo::game::asset_cache {

fw::Expected<AssetManifest, json::Error> parse_manifest(std::string_view text) {
  json::Reader r(text);
  AssetManifest out;
  const auto fail = [&]() -> fw::Expected<AssetManifest, json::Error> { return fw::unexpected(r.take_error()); };
  if (!r.enter_object("a map")) return fail();
  for (bool first = true;; first = false) {
    std::string_view key;
    std::size_t key_offset = 0;
    const json::Reader::Step s = r.next_key(first, key, key_offset);
    if (s == json::Reader::Step::Fail) return fail();
    if (s == json::Reader::Step::End) break;
    // Copied before the reader moves on to the value, because key is only a view.
    std::string name(key);
    std::string digest;
    if (!r.read_string(digest)) return fail();
    out.digests[std::move(name)] = std::move(digest);
  }
  // A failure here discards the entries read so far: callers get a whole manifest or an error.
  if (!r.finish()) return fail();
  return out;
}

AssetManifest load_builtin_manifest() { return manifest_or_stop(builtin_manifest_text()); }

AssetManifest manifest_or_stop(std::string_view text) {
  auto parsed = parse_manifest(text);
  // The dereference below relies on this call not returning.
  if (!parsed) fw::fatal_with_detail("native package catalog", parsed.error().to_string());
  return std::move(*parsed);
}

}  // namespace kelvo::game::asset_cache
