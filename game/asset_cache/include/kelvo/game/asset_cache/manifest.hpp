#pragma once
// The built-in manifest: which asset names the cache serves. Only its keys
// matter; the integrity of downloaded bytes comes from the server's entity
// tag, not from the digests listed here.

#include <string>
#include <string_view>
#include <unordered_map>

#include "fw/core/expected.hpp"
#include "kelvo/game/json/error.hpp"

namespace kelvo::game::asset_cache {

struct AssetManifest {
  // Asset name to its SHA-256 as 64 lowercase hex digits.
  std::unordered_map<std::string, std::string> digests;

  bool contains(std::string_view name) const { return digests.find(std::string(name)) != digests.end(); }
  std::size_t size() const { return digests.size(); }
};

// A JSON object of strings; a repeated name keeps its last value.
fw::Expected<AssetManifest, json::Error> parse_manifest(std::string_view text);

// The manifest text compiled into the program (generated at build time).
std::string_view builtin_manifest_text();

// A manifest that does not parse stops the program with "native package
// catalog" and the parse error as detail.
AssetManifest manifest_or_stop(std::string_view text);
AssetManifest load_builtin_manifest();

}  // namespace kelvo::game::asset_cache
