/*
 * Turns asset ids into text and into hash values. An id holds either a slot index with a
 * generation or a UUID, and the code branches on that: the first prints as index, "v" and
 * generation, such as "5v2", the second as the UUID's own text. The asset type goes into the text
 * and the hash too, so that equal slots of two types can be told apart.
 */
#include "fw/asset/asset_id.hpp"

#include <fmt/format.h>

#include "fw/core/fatal.hpp"
#include "fw/core/hash.hpp"

namespace fw {
namespace detail {

namespace {
void write_repr(std::string& out, const AssetIdRepr& r) {
  if (const auto* i = std::get_if<AssetIndex>(&r)) {
    fmt::format_to(std::back_inserter(out), "{}v{}", i->index, i->generation);
  } else {
    out += std::get<Uuid>(r).to_string();
  }
}
}  // namespace

void write_asset_id(std::string& out, std::string_view type_path, const AssetIdRepr& r) {
  out += "AssetId<";
  out += type_path;
  out += ">(";
  write_repr(out, r);
  out += ')';
}

void fatal_asset_type_mismatch(TypeId have, std::string_view want) {
  fatal(fmt::format("Asset id of type {:016x} used as an id of {}", have.value(), want));
}

std::size_t hash_asset_id(TypeId type, const AssetIdRepr& r) noexcept {
  std::uint64_t h = type.value() * 0x9e3779b97f4a7c15ULL;
  if (const auto* i = std::get_if<AssetIndex>(&r)) {
    // The generation takes the high 32 bits and the index the low ones: index 5 of generation 2 is
    // mixed in as 0x0000000200000005.
    h ^= (static_cast<std::uint64_t>(i->generation) << 32 | i->index) + 0x632be59bd9b4e019ULL + (h << 6) + (h >> 2);
  } else {
    const Uuid& u = std::get<Uuid>(r);
    h ^= u.high() + 0x632be59bd9b4e019ULL + (h << 6) + (h >> 2);
    h ^= u.low() + 0x632be59bd9b4e019ULL + (h << 6) + (h >> 2);
  }
  return static_cast<std::size_t>(h);
}

}  // namespace detail

void fw_display(std::string& out, const UntypedAssetId& id) {
  fmt::format_to(std::back_inserter(out), "UntypedAssetId({:016x}, ", id.type_id().value());
  if (const auto* i = std::get_if<AssetIndex>(&id.repr())) {
    fmt::format_to(std::back_inserter(out), "{}v{}", i->index, i->generation);
  } else {
    out += std::get<Uuid>(id.repr()).to_string();
  }
  out += ')';
}
void fw_debug(std::string& out, const UntypedAssetId& id) { fw_display(out, id); }

}  // namespace fw
