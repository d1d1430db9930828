#pragma once
// The replay of a recording of a core's calls (kelvo/gpu_core/recording.hpp)
// on another core: every call before a chosen frame once, then that frame's
// calls as often as asked, so a benchmark measures the program's own frame
// through the core and its back end without the program.
//
// Objects are matched by the ids they had when recorded: each recorded id
// has a slot holding the replay's id for it. A frame replayed again makes
// its own objects again (the ones it made the time before and did not
// release are released first) and keeps the objects made before it: their
// releases inside the frame are skipped, so the next replay still finds
// them. Mappings the frame leaves open are closed at its end, a mapped range
// is read once the mapping's callback has run (the replay waits for the
// device as the program did), and a poll that waits for a submission waits
// for the one as many submissions back as when recorded. A device the
// replay's adapter cannot give with the recorded features is asked for with
// the adapter's own share of them. Nothing on the replay path of a prepared frame allocates
// except what the core and back end themselves allocate (and a pass
// command's dynamic offsets, as the program's own).
//
// A recording is file input: `load` checks every record before anything is
// replayed and refuses a truncated or corrupt one with the record's number,
// kind and byte offset.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/gpu_core/global.hpp"
#include "kelvo/gpu_core/recording.hpp"

namespace kelvo::gpu_core::replay {

struct ReplayStats {
  std::uint64_t calls = 0;    // calls made on the core
  std::uint64_t refused = 0;  // of them, refused by the core
  std::uint64_t skipped = 0;  // records the replay does not make (unrecorded calls, releases it keeps)
  std::vector<std::string> first_refusals;  // the first few refusals' texts
};

class Replayer {
public:
  explicit Replayer(std::shared_ptr<Core> core);
  ~Replayer();
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  // Reads a recording (the whole file is kept: write records point into it).
  std::optional<std::string> load(std::vector<std::byte> file);
  std::optional<std::string> load_file(const std::string& path);
  // Frames the recording holds in full.
  std::uint64_t frames() const;
  // Calls recorded in frame `frame` (1-based).
  std::uint64_t frame_records(std::uint64_t frame) const;

  // Replays every call before `frame` (1-based) once and gets that frame's
  // calls ready; refused when the recording holds fewer frames. Call once.
  std::optional<std::string> prepare(std::uint64_t frame);
  // Replays the prepared frame's calls once more. A probe, when given, is
  // called before (`done` false) and after each of the frame's records, with
  // the record's place in the frame (for costs by kind of call).
  using Probe = void (*)(void* context, std::size_t record, bool done);
  void replay_frame(Probe probe = nullptr, void* context = nullptr);
  // The kind of the prepared frame's record at `record`.
  recording::Op frame_op(std::size_t record) const;

  // The replay's id for an id of the recording (0 when it made none).
  std::uint64_t replayed(std::uint64_t recorded_raw) const;
  template <ObjectKind K>
  Id<K> replayed(Id<K> recorded) const {
    return Id<K>{replayed(recorded.raw)};
  }
  // The device the replay made last (none before).
  DeviceId device() const;
  Core& core() const { return *core_; }
  const ReplayStats& stats() const { return stats_; }

private:
  struct State;
  std::shared_ptr<Core> core_;
  std::unique_ptr<State> s_;
  ReplayStats stats_;
};

}  // namespace kelvo::gpu_core::replay
