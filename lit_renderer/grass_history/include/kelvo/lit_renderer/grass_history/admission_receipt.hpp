#pragma once
// Admission receipt files (legacy encoding): a bounded number of text
// records of how one frame's grass sources were admitted.
//
// DROVAN_GRASS_HISTORY_ADMISSION_DIR names an absolute directory (absent:
// no receipts); DROVAN_GRASS_HISTORY_ADMISSION_MAX_RECORDS the budget B,
// 1..8, default 4. An allowed admission writes only while fewer than B - 1
// receipts were written (the last one is kept for a refusal); a refused
// one writes once. Each receipt is written to ".{base}.tmp" created new,
// synced, and published as "{base}.txt" without ever replacing a file of
// that name: a name that exists, also one that appears after the check,
// stops the program with "fresh grass admission receipt destination".
//
// Failures (fatal, the system's error after the message): "grass
// admission directory must be absolute", "grass admission record count",
// "grass admission total record budget 1..8", "bounded grass admission
// host payload", "grass admission directory", "fresh grass admission
// receipt destination", "grass admission unique temp", "grass admission
// complete receipt", "grass admission synced receipt before failure",
// "grass admission atomic receipt publication".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "fw/core/env.hpp"
#include "kelvo/lit_renderer/grass_history/gather.hpp"
#include "kelvo/lit_renderer/grass_history/history_state.hpp"

namespace kelvo::lit_renderer::grass_history {

inline constexpr const char* ADMISSION_DIR_ENV = "DROVAN_GRASS_HISTORY_ADMISSION_DIR";
inline constexpr const char* ADMISSION_MAX_RECORDS_ENV = "DROVAN_GRASS_HISTORY_ADMISSION_MAX_RECORDS";
inline constexpr std::size_t MAX_RECEIPT_BYTES = 131072;

// The budget from its variable (unset or non-Unicode: 4); fatal on the
// parse and range failures.
std::uint32_t admission_budget_from(const fw::EnvValue& v);

// The capacity wait's outcome, in its debug form.
struct WaitOutcome {
  bool ok = true;
  bool deadline = false;  // failure kind: deadline passed, else a poll error
  std::uint64_t polls = 0;
  double elapsed_seconds = 0.0;
  std::string poll_error;
  std::string debug() const;
};

// What a frame hands the receipt.
struct AdmissionFrame {
  std::uint64_t physical = 0;
  std::uint32_t extracted = 0;
  std::uint64_t generation_before = 0;
  std::size_t extracted_cohort = 0;
  bool cap_admitted = false, poll_ok = true;
  std::uint64_t live_before = 0, live_after = 0, lease_bytes = 0, prior_charged_bytes = 0, distinct_source_bytes = 0;
  std::optional<WaitOutcome> wait;
  const SourcePlan* preflight = nullptr;
  const SourcePlan* recheck = nullptr;
  std::span<const PreparedSourceReceipt> prepared;
  std::span<const SlabCopy> copies;
  bool direct = false;
  bool admission_allowed() const { return cap_admitted && recheck && recheck->admitted && poll_ok; }
};

// The 17 lines of the receipt (record n = state.receipts_written, budget B).
std::string compose_admission_receipt(const HistoryState& state, const AdmissionFrame& frame, std::uint32_t budget);

// Writes the frame's receipt when its conditions hold. `between` runs
// after the final name was found free and before publishing (tests plant a
// file there).
void write_admission_receipt(HistoryState& state, const AdmissionFrame& frame,
                             const std::function<void()>& between = {});

}  // namespace kelvo::lit_renderer::grass_history
