#pragma once
// Grass source admission and accounting.
//
// Sources are the GPU buffers a frame's grass positions are read from (the
// mesh-allocator slabs, or the analytic producers' blade buffers), named by
// their 32-bit BufferId. One SourceTracker per history counts, per source,
// the leases that keep it alive and the bytes owned in total. A frame plans
// its requests under the caps (536,870,912 bytes, 128 distinct sources,
// both inclusive), may wait for capacity, then reserves them into an
// OwnedSourceLease whose drop gives them back.
//
// The tracker has one mutex; each acquisition site has a name, and a lock
// poisoned by a stop while held ends the next acquisition with that name.
// Acquisitions are never nested. Releases run on whichever thread drops the
// lease (normally the one polling the device).
//
// Failures (fatal): "owned source release identity", "source refcount
// underflow", "source byte underflow" on release.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "fw/core/mutex.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/mat4.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"

namespace kelvo::lit_renderer::grass_history {

inline constexpr const char* PREFLIGHT_LOCK = "source preflight lock";
inline constexpr const char* RECHECK_LOCK = "source recheck lock";
inline constexpr const char* TRACKER_LOCK = "source tracker lock";
inline constexpr const char* WAIT_ADMISSION_LOCK = "source wait admission lock";
inline constexpr const char* RELEASE_LOCK = "source release lock";

struct TrackedSource {
  std::uint64_t size = 0;
  std::uint64_t references = 0;
};

struct SourceTracker {
  std::unordered_map<std::uint32_t, TrackedSource> entries;
  std::uint64_t owned_bytes = 0;
};
using SharedSourceTracker = std::shared_ptr<fw::Mutex<SourceTracker>>;
SharedSourceTracker make_source_tracker();

// The tracker's guard under the acquisition's name (fatal with the name
// when poisoned).
fw::Mutex<SourceTracker>::Guard lock_tracker(fw::Mutex<SourceTracker>& tracker, const char* name);

struct SourceRequest {
  std::uint32_t identity = 0;
  std::uint64_t size = 0;
};

struct PlannedReference {
  std::uint32_t identity = 0;
  std::uint64_t size = 0;
  std::uint64_t references = 0;
  friend bool operator==(const PlannedReference&, const PlannedReference&) = default;
};

struct SourcePlan {
  std::uint64_t owned_bytes = 0;
  std::size_t owned_distinct = 0;
  std::uint64_t new_bytes = 0;
  std::size_t new_distinct = 0;
  std::optional<std::uint64_t> prospective_bytes;
  std::size_t prospective_distinct = 0;
  std::vector<PlannedReference> prospective_refs;
  bool admitted = false;
  const char* reason = "admitted";
};

// One line: SourcePlan { owned_bytes: …, …, reason: "…" }.
std::string to_text(const SourcePlan& plan);

// Reads the tracker (its mutex held by the caller); changes nothing. The
// reason is that of the last failing check: "duplicate source size
// mismatch", "source refcount overflow", "retained source size mismatch",
// "source byte cap", "source bytes overflow", "source distinct cap".
SourcePlan plan_source_admission(const SourceTracker& tracker, std::span<const SourceRequest> requests,
                                 std::uint64_t byte_cap, std::uint64_t distinct_cap);

// Reserved sources; the drop releases them under RELEASE_LOCK, once.
class OwnedSourceLease {
public:
  OwnedSourceLease(std::vector<std::uint32_t> identities, SharedSourceTracker tracker)
      : identities_(std::move(identities)), tracker_(std::move(tracker)) {}
  OwnedSourceLease(OwnedSourceLease&& o) noexcept = default;
  OwnedSourceLease& operator=(OwnedSourceLease&&) = delete;
  ~OwnedSourceLease() noexcept(false) { release(); }
  const std::vector<std::uint32_t>& identities() const { return identities_; }
  // Gives the sources back now; the drop then does nothing.
  void release();

private:
  std::vector<std::uint32_t> identities_;
  SharedSourceTracker tracker_;
};

// Commits an admitted plan made under the same acquisition (`tracker` is
// the guarded contents, `handle` the shared tracker for the lease).
OwnedSourceLease reserve(SourceTracker& tracker, const SourcePlan& plan, SharedSourceTracker handle);

// The capacity wait's predicate: false without touching the tracker when
// counter + lease bytes + 3 × max(stream, binding) wraps or exceeds the
// history cap; else the admission of a plan made under WAIT_ADMISSION_LOCK.
struct SourceWaitAdmission {
  std::uint64_t lease_bytes = 0, stream_bytes = 0, binding_bytes = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> retained_bytes;
  SharedSourceTracker tracker;
  std::vector<SourceRequest> requests;
  bool operator()() const;
};

// The backlog test shared by the preflight, the recheck and the predicate.
bool backlog_within_cap(std::uint64_t live, std::uint64_t lease_bytes, std::uint64_t stream_bytes,
                        std::uint64_t binding_bytes);

// ---------------------------------------------------------------- receipts

struct PreparedSourceReceipt {
  std::uint32_t slot = 0;
  render::MeshId asset;
  std::string source_buffer;  // "BufferId(n)"
  std::uint32_t first_vertex = 0;
  std::uint32_t vertices = 0;
  std::uint64_t stride = 0;
  std::uint64_t position_offset = 0;
  fw::Entity entity;
  std::uint64_t reset_epoch = 0;
  fw::Mat4 world_from_local;
};

// PreparedSourceReceipt { slot: …, … }; a list as [a, b].
std::string to_text(const PreparedSourceReceipt& r);
std::string to_text(std::span<const PreparedSourceReceipt> list);
// "index" "v" "generation".
std::string entity_text(fw::Entity e);
// The matrix's columns, floats in the framework's debug form.
std::string matrix_text(const fw::Mat4& m);

}  // namespace kelvo::lit_renderer::grass_history
