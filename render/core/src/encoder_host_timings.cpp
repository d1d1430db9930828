/*
 * Keeps per-label totals and a bounded list of recent samples for encoder timings, behind one
 * mutex. A recording is checked in full before anything is stored, so a refused one changes the
 * rejection counter and nothing else. Readers get a copy of the whole state.
 */
#include "kelvo/render/core/encoder_host_timings.hpp"

#include <algorithm>
#include <limits>

namespace kelvo::render {

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

}  // namespace

void EncoderHostTimingStore::record(fw::Instant base, fw::Instant now, std::string_view label,
                                    const EncoderIdentity& identity, fw::Instant start, fw::Duration elapsed) {
  auto guard = state_.lock().expect("encoder host timings mutex");
  State& s = *guard;
  auto reject = [&] {
    // Stops at the maximum instead of wrapping to zero.
    if (s.rejected != U64_MAX) ++s.rejected;
  };
  if (label.empty() || label.size() > MAX_LABEL_BYTES) return reject();
  if (start > now) return reject();
  auto found = s.totals.find(label);
  // A full table refuses new labels but still takes timings for known ones.
  if (found == s.totals.end() && s.totals.size() >= MAX_LABELS) return reject();
  if (start < base) return reject();
  // Instants are signed 64-bit nanoseconds: the difference always fits.
  const std::uint64_t offset = static_cast<std::uint64_t>(start.raw_nanos()) - static_cast<std::uint64_t>(base.raw_nanos());
  if (elapsed.as_nanos() < 0) return reject();
  const std::uint64_t elapsed_ns = static_cast<std::uint64_t>(elapsed.as_nanos());
  EncoderHostTotals next{1, elapsed_ns, elapsed_ns};
  if (found != s.totals.end()) {
    const EncoderHostTotals& old = found->second;
    // Tested by subtraction, because the sum itself could wrap before it was compared.
    if (old.count == U64_MAX || old.total_ns > U64_MAX - elapsed_ns) return reject();
    next = EncoderHostTotals{old.count + 1, old.total_ns + elapsed_ns, std::max(old.max_ns, elapsed_ns)};
  }
  if (s.sequence == U64_MAX) return reject();
  if (found != s.totals.end()) {
    found->second = next;
  } else {
    s.totals.emplace(std::string(label), next);
  }
  // Raised before the sample is stored, so the first sample is number 1.
  ++s.sequence;
  if (s.samples.size() >= MAX_SAMPLES) {
    // The oldest sample goes, but its time stays in the totals.
    s.samples.pop_front();
    ++s.evicted;
  }
  s.samples.push_back(EncoderHostSample{s.sequence, std::string(label), identity, offset, elapsed_ns});
}

EncoderHostTimingStore::State EncoderHostTimingStore::snapshot() const {
  auto guard = state_.lock().expect("encoder host timings mutex");
  return *guard;
}

}  // namespace kelvo::render
