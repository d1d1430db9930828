/*
 * Shared support for the residency tests: it sets up ledgers, copies the spans they hand out into
 * comparable vectors, and records a ledger's visible state before and after a call.
 */
#pragma once
// Test helpers: ledger snapshots for "a failed call changes nothing", and a
// probe that reaches states no caller can build in reasonable time.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "kelvo/engine/residency/world_residency.hpp"

namespace kelvo::engine::residency {

// Writes only the counter and leaves stamps and residency as they were.
struct WorldResidencyProbe {
  static void set_revision(WorldResidency& ledger, std::uint64_t revision) {
    ledger.revision_ = revision;
  }
};

// Everything a caller can observe of a ledger.
struct LedgerSnapshot {
  // The vectors own their elements, so a snapshot stays valid when the ledger changes afterwards.
  ResidencyBudget budget;
  ResidencyBytes resident_bytes;
  std::uint64_t catalog = 0;
  std::uint64_t revision = 0;
  std::size_t asset_count = 0;
  std::vector<WorldCellId> cells;
  std::vector<WorldCellId> resident;
  std::vector<std::uint64_t> stamps;
  std::vector<WorldCellId> held;

  static LedgerSnapshot of(const WorldResidency& ledger) {
    LedgerSnapshot s;
    s.budget = ledger.budget();
    s.resident_bytes = ledger.resident_bytes();
    s.catalog = ledger.catalog();
    s.revision = ledger.revision();
    s.asset_count = ledger.asset_count();
    s.cells.assign(ledger.registered_cells().begin(), ledger.registered_cells().end());
    s.resident.assign(ledger.resident().begin(), ledger.resident().end());
    // stamps[i] belongs to resident[i]; a missing stamp is recorded as 0.
    for (const WorldCellId cell : s.resident) s.stamps.push_back(ledger.stamp(cell).value_or(0));
    s.held.assign(ledger.held().begin(), ledger.held().end());
    return s;
  }

  // Compares each member, so a new field takes part as soon as of() fills it in.
  friend bool operator==(const LedgerSnapshot&, const LedgerSnapshot&) = default;
};

inline WorldResidency make_ledger(ResidencyBudget budget) {
  auto ledger = WorldResidency::create(budget);
  if (!ledger) ADD_FAILURE() << "create failed: " << ledger.error();
  return std::move(ledger).value();
}

inline std::vector<WorldCellId> cells_of(std::span<const WorldCellId> cells) {
  // A span has no operator==, and its storage may go away with the plan; the copy solves both.
  return {cells.begin(), cells.end()};
}

inline std::vector<AssetId> ids_of(std::span<const AssetId> ids) { return {ids.begin(), ids.end()}; }

}  // namespace kelvo::engine::residency
