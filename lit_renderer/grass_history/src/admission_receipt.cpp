/*
 * Turns one frame's admission figures into a text receipt and publishes it as a new file, or does
 * nothing when the directory variable is absent. write_admission_receipt decides whether the frame
 * gets a record, has compose_admission_receipt build the text from the frame and the history
 * state, writes it under a temporary name and then publishes it under the final one. The running
 * record number and the mark for a denied frame live in HistoryState, so the budget spans all
 * frames that share that state. A bad setting, an oversized receipt or a failed file step stops
 * the program.
 */
#include "kelvo/lit_renderer/grass_history/admission_receipt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <set>
#include <system_error>

#include "fw/core/fatal.hpp"
#include "kelvo/platform/new_file.hpp"
#include "kelvo/platform/publish.hpp"

namespace kelvo::lit_renderer::grass_history {

namespace {

std::string flag(bool b) { return b ? "true" : "false"; }
std::string num(std::uint64_t v) { return std::to_string(v); }
std::string opt(std::optional<std::uint64_t> v) { return v ? "Some(" + num(*v) + ")" : "None"; }
std::string buffer_id(const render::Buffer& b) { return "BufferId(" + num(b.id.value()) + ")"; }

// Gives nullopt when either addition wraps, which the receipt prints as None instead of a small
// wrapped total.
std::optional<std::uint64_t> checked_sum(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t s = 0;
  if (__builtin_add_overflow(a, b, &s) || __builtin_add_overflow(s, c, &s)) return std::nullopt;
  return s;
}

// The same term as 3 × max(stream, binding) in the capacity wait when the larger of the two is a
// legacy snapshot.
constexpr std::uint64_t LEGACY_RESERVE = RESERVE_FACTOR * LEGACY_SNAPSHOT_BYTES;  // 31,463,616

}  // namespace

// Accepts decimal digits with one optional leading plus sign: "+8" gives 8, while "+" alone, "-1"
// and "4 " are invalid digits. Without a usable value the budget is 4.
std::uint32_t admission_budget_from(const fw::EnvValue& v) {
  if (!v.is_value()) return 4;
  const std::string& text = v.value();
  std::size_t i = text.size() > 0 && text[0] == '+' ? 1 : 0;
  std::string error;
  if (i == text.size()) error = text.empty() ? "cannot parse integer from empty string" : "invalid digit found in string";
  std::uint64_t value = 0;
  for (; error.empty() && i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      error = "invalid digit found in string";
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is at most UINT32_MAX before the next multiplication and
    // the 64-bit arithmetic cannot wrap, however long the text is.
    if (value > UINT32_MAX) error = "number too large to fit in target type";
  }
  if (!error.empty()) fw::fatal_with_detail("grass admission record count", error);
  if (value < 1 || value > 8) fw::fatal("grass admission total record budget 1..8");
  return static_cast<std::uint32_t>(value);
}

// ok is tested before deadline, and poll_error is used only when neither is set. The time keeps
// nine decimals, so 0.0015 prints as 0.001500000s.
std::string WaitOutcome::debug() const {
  char ms[64];
  std::snprintf(ms, sizeof ms, "%.9fs", elapsed_seconds);
  if (ok) return "Ok(WaitStats { polls: " + num(polls) + ", elapsed: " + ms + " })";
  if (deadline) return "Err(Deadline { polls: " + num(polls) + " })";
  return "Err(Poll(" + poll_error + "))";
}

// Reads the state and the frame without changing either. The preflight and recheck plans are
// dereferenced with no test, so the caller must have filled in both.
std::string compose_admission_receipt(const HistoryState& state, const AdmissionFrame& f, std::uint32_t budget) {
  std::string t;
  auto line = [&t](const std::string& s) { t += s + "\n"; };
  line("schema=grass-prepared-admission-v9");
  line("record=" + num(state.receipts_written) + " maximum_records=" + num(budget) + " physical=" + num(f.physical) +
       " extracted=" + num(f.extracted) + " generation_before=" + num(f.generation_before));
  line("prepared_sources_count=" + num(f.prepared.size()) + " extracted_cohort_count=" + num(f.extracted_cohort));
  line("input_bytes=" + num(INPUT_BUFFER_BYTES) + " stream_bytes=" + num(LEGACY_SNAPSHOT_BYTES) +
       " frame_bytes=" + num(LEGACY_FRAME_CHARGE) + " distinct_source_bytes=" + num(f.distinct_source_bytes) +
       " prior_charged_bytes=" + num(f.prior_charged_bytes) + " lease_bytes=" + num(f.lease_bytes) +
       " state_and_consumer_reserve_bytes=" + num(LEGACY_RESERVE) +
       " fixed_history_allocation_cap_bytes=" + num(HISTORY_ALLOCATION_CAP));
  // With lease bytes of 52,434,048 and nothing outstanding the total is 83,897,664, under the
  // 134,217,728 cap. Another 52,434,048 bytes outstanding make it 136,331,712, which is over.
  line("outstanding_before_wait=" + num(f.live_before) + " outstanding_after_wait=" + num(f.live_after) +
       " total_before_wait=" + opt(checked_sum(f.lease_bytes, LEGACY_RESERVE, f.live_before)) +
       " total_after_wait=" + opt(checked_sum(f.lease_bytes, LEGACY_RESERVE, f.live_after)) +
       " cap_admitted=" + flag(f.cap_admitted) + " poll_ok=" + flag(f.poll_ok) +
       " admission_allowed=" + flag(f.admission_allowed()));
  line("prefix_poll_status=" + (f.wait ? "Some(" + f.wait->debug() + ")" : std::string("None")));
  line("prepared_sources=" + to_text(f.prepared));
  line("source_retention_cap_bytes=" + num(SOURCE_BYTE_CAP) + " source_retention_distinct_cap=" + num(SOURCE_DISTINCT_CAP));
  line("source_before_wait=" + to_text(*f.preflight));
  line("source_after_wait=" + to_text(*f.recheck));
  line("source_retention_admitted=" + flag(f.recheck->admitted) + " history_allocation_admitted=" + flag(f.cap_admitted));
  std::set<std::uint32_t> seen;
  for (std::size_t k = 0; k < f.copies.size(); ++k) {
    const SlabCopy& c = f.copies[k];
    // Several copies may read the same slab, so its full size is listed only at its first copy,
    // and the set's size later gives the distinct count.
    if (seen.insert(c.slab.id.value()).second)
      line("distinct_source_buffer=" + buffer_id(c.slab) + " full_bytes=" + num(c.slab->size()));
    std::uint64_t end = 0, input_end = 0;
    const bool end_ok = !__builtin_add_overflow(c.source_start, c.bytes, &end);
    const bool input_ok = !__builtin_add_overflow(c.input_start, c.bytes, &input_end);
    // Copies and prepared sources are paired by position, so both lists must be in the same order.
    // A copy with no partner prints slot 0, which no real source has because slots start at 1.
    line("copy_slot=" + num(k < f.prepared.size() ? f.prepared[k].slot : 0) + " source_buffer=" + buffer_id(c.slab) +
         " source_full_bytes=" + num(c.slab->size()) + " source_byte_start=" + num(c.source_start) +
         " copy_bytes=" + num(c.bytes) + " source_byte_end=" + opt(end_ok ? std::optional(end) : std::nullopt) +
         " input_byte_start=" + num(c.input_start) +
         " input_byte_end=" + opt(input_ok ? std::optional(input_end) : std::nullopt));
  }
  // The copy lines and frame_bytes above are printed in direct mode too; these lines tell the
  // reader that no input buffer was filled and that the charge is only an upper bound.
  if (f.direct) {
    line("direct_source_gather=true");
    line("actual_interleaved_input_bytes=0");
    line("allocation_charge=conservative_legacy_FRAME_BYTES_upper_bound");
  }
  line("distinct_source_count=" + num(seen.size()) + " state_receipts_count=" + num(state.receipts.size()));
  if (!state.stored) {
    line("state_previous=absent");
  } else {
    const StoredFrame& s = *state.stored;
    std::size_t owners = 0;
    for (const auto& slot : s.previous.slots) owners += slot.has_value() ? 1 : 0;
    line("state_previous_physical=" + num(s.snapshot_physical_frame) + " state_previous_extracted=" +
         num(s.extracted_frame) + " state_previous_view=" + entity_text(s.view) +
         " state_previous_generation=" + num(s.snapshot_generation) + " state_previous_buffer=" +
         buffer_id(s.snapshot_buffer) + " state_previous_full_bytes=" + num(s.snapshot_buffer->size()) +
         " state_previous_owner_count=" + num(owners));
  }
  if (!state.binding) line("state_binding=absent");
  else line("state_binding_buffer=" + buffer_id(*state.binding) + " state_binding_full_bytes=" + num((*state.binding)->size()));
  // The newest receipt is at the back. Its two flags are atomics, so the text shows their values
  // at the moment of loading.
  if (!state.receipts.empty()) {
    const HistoryFrameReceipt& r = state.receipts.back();
    line("state_last_receipt_generation=" + num(r.generation) + " state_last_copy_complete=" +
         flag(r.own_copy_joined->load()) + " state_last_consumer_complete=" + flag(r.consumer_prefix_joined->load()) +
         " state_last_submission=" + r.snapshot_submit);
  }
  return t;
}

// Both settings are read and checked before the count is compared, so a relative directory or bad
// budget stops the program even once the budget is used up.
void write_admission_receipt(HistoryState& state, const AdmissionFrame& f, const std::function<void()>& between) {
  const fw::EnvValue dir_value = fw::env_var(ADMISSION_DIR_ENV);
  if (dir_value.is_absent()) return;
  const std::filesystem::path dir(dir_value.raw());
  if (!dir.is_absolute()) fw::fatal("grass admission directory must be absolute");
  const std::uint32_t budget = admission_budget_from(fw::env_var(ADMISSION_MAX_RECORDS_ENV));
  const std::uint32_t n = state.receipts_written;
  if (n >= budget) return;
  const bool allowed = f.admission_allowed();
  // The last record is kept for a denied frame. With a budget of 4, admitted frames can write
  // records 0, 1 and 2, but record 3 needs a denial; with a budget of 1, admitted frames write
  // nothing.
  if (allowed && !(n + 1 < budget)) return;
  // Only the first denied frame is recorded, so repeated denials cannot use up the budget.
  if (!allowed && state.denied_receipt_written) return;
  const std::string text = compose_admission_receipt(state, f, budget);
  // Tested before the file system is touched; 64 copies, one per slot, is the most that passes.
  if (f.copies.size() >= 65 || text.size() > MAX_RECEIPT_BYTES) fw::fatal("bounded grass admission host payload");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) fw::fatal_with_detail("grass admission directory", ec.message());
  const std::string base = "admission-" + num(n) + "-physical-" + num(f.physical) + "-extracted-" + num(f.extracted);
  const std::filesystem::path final_path = dir / (base + ".txt");
  const std::filesystem::path temp_path = dir / ("." + base + ".tmp");
  // An error from this lookup is passed over, which leaves the decision to the publishing step
  // below.
  if (std::filesystem::exists(final_path, ec) && !ec) fw::fatal("fresh grass admission receipt destination");
  if (const auto e = platform::write_new_file(temp_path, std::as_bytes(std::span(text.data(), text.size())))) {
    const char* message = e->step == platform::NewFileStep::Create  ? "grass admission unique temp"
                          : e->step == platform::NewFileStep::Write ? "grass admission complete receipt"
                                                                    : "grass admission synced receipt before failure";
    fw::fatal_with_detail(message, e->error.message);
  }
  // Runs once the temporary file is complete but before the final name exists, so a caller can act
  // in that gap; an empty function is skipped.
  if (between) between();
  // A rename would replace a receipt that appeared since the check above;
  // publishing without replacement turns that into the same refusal.
  if (const auto e = platform::publish_no_replace(temp_path, final_path)) {
    if (e->kind == platform::PublishError::Kind::Exists) fw::fatal("fresh grass admission receipt destination");
    fw::fatal_with_detail("grass admission atomic receipt publication", e->error.message);
  }
  // Counted only after publication, so the number in the file name equals the record field in its
  // text.
  ++state.receipts_written;
  if (!allowed) state.denied_receipt_written = true;
}

}  // namespace kelvo::lit_renderer::grass_history
