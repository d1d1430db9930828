#pragma once
// Asset identities and byte counts of the residency ledger.

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace kelvo::engine::residency {

// A streamable asset, numbered by the caller; ordered as an unsigned number.
struct AssetId {
  std::uint64_t value = 0;

  friend constexpr auto operator<=>(const AssetId&, const AssetId&) = default;
};

// The cost of one asset, or a total over distinct assets.
struct ResidencyBytes {
  std::uint64_t geometry = 0;
  std::uint64_t textures = 0;

  friend constexpr bool operator==(const ResidencyBytes&, const ResidencyBytes&) = default;
};

// The ledger's fixed limits; both parts bound the resident total separately.
struct ResidencyBudget {
  std::uint64_t geometry = 0;
  std::uint64_t textures = 0;

  friend constexpr bool operator==(const ResidencyBudget&, const ResidencyBudget&) = default;
};

// True when neither part of `bytes` exceeds the same part of `budget`.
constexpr bool fits(ResidencyBytes bytes, ResidencyBudget budget) {
  return bytes.geometry <= budget.geometry && bytes.textures <= budget.textures;
}

// Debug forms: "5", "ResidencyBytes { geometry: 1, textures: 0 }",
// "ResidencyBudget { geometry: 1, textures: 0 }".
std::string to_string(AssetId id);
std::string to_string(ResidencyBytes bytes);
std::string to_string(ResidencyBudget budget);
std::ostream& operator<<(std::ostream& out, AssetId id);
std::ostream& operator<<(std::ostream& out, ResidencyBytes bytes);
std::ostream& operator<<(std::ostream& out, ResidencyBudget budget);

}  // namespace kelvo::engine::residency
