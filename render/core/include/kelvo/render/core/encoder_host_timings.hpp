#pragma once
// Host-side timings of finishing command encoders: bounded, lock-protected
// statistics shared by the parallel tasks that finish a frame's encoders.
// Totals per label (at most 64 labels, in byte order of the label) and a
// ring of the newest 256 individual samples with sequence numbers, so a
// reader can tell how many it missed. Nothing is reported to the caller:
// what does not fit (labels empty or over 256 bytes, a 65th label, clock
// anomalies, arithmetic overflow) only raises the rejected count.
//
// Threads: any; one mutex guards everything and is held for one bounded
// update (a map lookup, at most two label copies, one ring push). A poisoned
// lock is fatal: "encoder host timings mutex".

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fw/core/duration.hpp"
#include "fw/core/instant.hpp"
#include "fw/core/mutex.hpp"

namespace kelvo::render {

struct EncoderHostTotals {
  std::uint64_t count = 0;
  std::uint64_t total_ns = 0;
  std::uint64_t max_ns = 0;
  friend bool operator==(const EncoderHostTotals&, const EncoderHostTotals&) = default;
};

// What identifies an encoder to the recorder: the frame number and the view
// entity (its bits) current when the encoder was queued, each when known.
struct EncoderIdentity {
  std::optional<std::uint32_t> frame;
  std::optional<std::uint64_t> view;
  friend bool operator==(const EncoderIdentity&, const EncoderIdentity&) = default;
};

struct EncoderHostSample {
  std::uint64_t sequence = 0;
  std::string label;
  EncoderIdentity identity;
  std::uint64_t start_offset_ns = 0;  // from the base instant
  std::uint64_t elapsed_ns = 0;
};

class EncoderHostTimingStore {
public:
  static constexpr std::size_t MAX_SAMPLES = 256;
  static constexpr std::size_t MAX_LABELS = 64;
  static constexpr std::size_t MAX_LABEL_BYTES = 256;

  struct State {
    std::deque<EncoderHostSample> samples;  // oldest first
    std::uint64_t sequence = 0;
    std::uint64_t evicted = 0;
    std::uint64_t rejected = 0;
    std::map<std::string, EncoderHostTotals, std::less<>> totals;
  };

  // `now` is the current time, read by the caller's clock.
  void record(fw::Instant base, fw::Instant now, std::string_view label, const EncoderIdentity& identity,
              fw::Instant start, fw::Duration elapsed);
  // A copy of everything, for readers.
  State snapshot() const;

private:
  mutable fw::Mutex<State> state_;
};

// Render-world resource: the shared store, the origin of sample offsets and
// the clock (steady clock unless replaced, in tests). Copies share the store.
struct EncoderHostTimings {
  std::shared_ptr<EncoderHostTimingStore> store = std::make_shared<EncoderHostTimingStore>();
  fw::Instant base = fw::Instant::now();
  std::function<fw::Instant()> clock;

  fw::Instant now() const { return clock ? clock() : fw::Instant::now(); }
  // Reads the clock once, then records into the store.
  void record(std::string_view label, const EncoderIdentity& identity, fw::Instant start,
              fw::Duration elapsed) const {
    store->record(base, now(), label, identity, start, elapsed);
  }
};

}  // namespace kelvo::render
