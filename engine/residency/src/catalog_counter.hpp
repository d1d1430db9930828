#pragma once
// The one value shared by all ledgers of the process: the next catalog
// identity. It starts at 1 so that 0 can mean "no ledger" to the cell index.

#include <atomic>
#include <cstdint>
#include <optional>

namespace kelvo::engine::residency::detail {

// Hands out the counter's value and advances it in one compare-and-swap,
// retried when another thread got there first. None once the counter holds
// all ones: wrapping would hand out 0 and then repeat identities.
std::optional<std::uint64_t> take_catalog_identity(std::atomic<std::uint64_t>& counter);

std::atomic<std::uint64_t>& process_catalog_counter();

}  // namespace kelvo::engine::residency::detail
