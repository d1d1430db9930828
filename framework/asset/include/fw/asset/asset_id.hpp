#pragma once
// Asset ids. An id names a slot in one `Assets<A>` store: either by index and
// generation (assets added at run time or loaded; the generation makes a
// stale id find nothing once its slot is reused) or by a fixed UUID (assets
// built into the program, which must be reachable before anything is loaded).

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "fw/core/type_path.hpp"
#include "fw/core/uuid.hpp"

namespace fw {

struct AssetIndex {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
  friend constexpr auto operator<=>(const AssetIndex&, const AssetIndex&) = default;
};

// The UUID of `Handle<A>{}`: a placeholder that exists for every type until
// a real asset is assigned.
inline constexpr Uuid DEFAULT_ASSET_UUID = Uuid::from_u64_pair(0x8b5f2a3e1c4d4e6fULL, 0x9a0b1c2d3e4f5061ULL);

namespace detail {
// Index before Uuid (variant order), then index/generation or UUID bytes.
using AssetIdRepr = std::variant<AssetIndex, Uuid>;
void write_asset_id(std::string& out, std::string_view type_path, const AssetIdRepr& r);
}  // namespace detail

template <class A>
class AssetId {
public:
  constexpr AssetId() : repr_(DEFAULT_ASSET_UUID) {}
  constexpr AssetId(AssetIndex i) : repr_(i) {}  // NOLINT: an index is an id
  constexpr AssetId(Uuid u) : repr_(u) {}        // NOLINT
  static constexpr AssetId from_index(std::uint32_t index, std::uint32_t generation) {
    return AssetId(AssetIndex{index, generation});
  }
  static constexpr AssetId invalid() { return AssetId(Uuid::nil()); }

  constexpr bool is_index() const { return repr_.index() == 0; }
  constexpr bool is_uuid() const { return repr_.index() == 1; }
  constexpr const AssetIndex* index() const { return std::get_if<AssetIndex>(&repr_); }
  constexpr const Uuid* uuid() const { return std::get_if<Uuid>(&repr_); }
  constexpr const detail::AssetIdRepr& repr() const { return repr_; }

  friend constexpr bool operator==(const AssetId&, const AssetId&) = default;
  friend constexpr std::strong_ordering operator<=>(const AssetId& a, const AssetId& b) { return a.repr_ <=> b.repr_; }

private:
  detail::AssetIdRepr repr_;
};

// Debug and display form: AssetId<{type_path}>({index}v{generation}) or
// AssetId<{type_path}>({uuid}).
template <class A>
void fw_display(std::string& out, const AssetId<A>& id) {
  detail::write_asset_id(out, type_path<A>(), id.repr());
}
template <class A>
void fw_debug(std::string& out, const AssetId<A>& id) {
  detail::write_asset_id(out, type_path<A>(), id.repr());
}

// An id together with its asset type. Ordered by type id, then the Index form
// before the Uuid form, then index and generation or the UUID bytes.
class UntypedAssetId {
public:
  UntypedAssetId() = default;
  UntypedAssetId(TypeId type, detail::AssetIdRepr repr) : type_(type), repr_(repr) {}
  template <class A>
  UntypedAssetId(const AssetId<A>& id) : type_(TypeId::of<A>()), repr_(id.repr()) {}  // NOLINT

  TypeId type_id() const { return type_; }
  const detail::AssetIdRepr& repr() const { return repr_; }
  bool is_index() const { return repr_.index() == 0; }
  // The typed id; fatal when the type differs.
  template <class A>
  AssetId<A> typed() const;
  template <class A>
  bool is() const {
    return type_ == TypeId::of<A>();
  }

  friend bool operator==(const UntypedAssetId&, const UntypedAssetId&) = default;
  friend std::strong_ordering operator<=>(const UntypedAssetId& a, const UntypedAssetId& b) {
    if (auto c = a.type_ <=> b.type_; c != 0) return c;
    return a.repr_ <=> b.repr_;
  }

private:
  TypeId type_;
  detail::AssetIdRepr repr_{AssetIndex{}};
};

void fw_display(std::string& out, const UntypedAssetId& id);
void fw_debug(std::string& out, const UntypedAssetId& id);

namespace detail {
[[noreturn]] void fatal_asset_type_mismatch(TypeId have, std::string_view want);
std::size_t hash_asset_id(TypeId type, const AssetIdRepr& r) noexcept;
}  // namespace detail

template <class A>
AssetId<A> UntypedAssetId::typed() const {
  if (type_ != TypeId::of<A>()) detail::fatal_asset_type_mismatch(type_, type_path<A>());
  if (const auto* i = std::get_if<AssetIndex>(&repr_)) return AssetId<A>(*i);
  return AssetId<A>(std::get<Uuid>(repr_));
}

}  // namespace fw

template <class A>
struct std::hash<fw::AssetId<A>> {
  std::size_t operator()(const fw::AssetId<A>& id) const noexcept {
    return fw::detail::hash_asset_id(fw::TypeId::of<A>(), id.repr());
  }
};
template <>
struct std::hash<fw::UntypedAssetId> {
  std::size_t operator()(const fw::UntypedAssetId& id) const noexcept {
    return fw::detail::hash_asset_id(id.type_id(), id.repr());
  }
};
