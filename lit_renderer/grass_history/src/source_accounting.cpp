/*
 * Counts references and bytes for each distinct source identity and decides whether a batch of
 * requests fits under the caps. plan_source_admission() works out the result without touching the
 * tracker, reserve() writes that result in and returns a lease, and the lease's release() takes
 * one reference per identity back. A plan holds absolute counts and totals, so the tracker must
 * stay unchanged, under one lock, between planning and reserving. The backlog checks bound live,
 * leased and reserve bytes together, and the text functions print plans and receipts.
 */
#include "kelvo/lit_renderer/grass_history/source_accounting.hpp"

#include <atomic>
#include <limits>

#include "fw/core/fatal.hpp"
#include "fw/core/text.hpp"
#include "kelvo/lit_renderer/grass_history/snapshot_format.hpp"

namespace kelvo::lit_renderer::grass_history {

SharedSourceTracker make_source_tracker() { return std::make_shared<fw::Mutex<SourceTracker>>(); }

fw::Mutex<SourceTracker>::Guard lock_tracker(fw::Mutex<SourceTracker>& tracker, const char* name) {
  return tracker.lock().expect(name);
}

SourcePlan plan_source_admission(const SourceTracker& tracker, std::span<const SourceRequest> requests,
                                 std::uint64_t byte_cap, std::uint64_t distinct_cap) {
  SourcePlan plan;
  plan.owned_bytes = tracker.owned_bytes;
  plan.owned_distinct = tracker.entries.size();
  // Request order decides which size a repeated identity keeps (the later).
  std::vector<SourceRequest> distinct;
  std::unordered_map<std::uint32_t, std::size_t> at;
  for (const SourceRequest& r : requests) {
    // emplace keeps an existing entry and returns it, so a repeated identity finds its index in
    // distinct. Requests (7, 100), (7, 100), (9, 50) yield two distinct sources, and identity 7
    // gains one reference, not two.
    const auto [it, fresh] = at.emplace(r.identity, distinct.size());
    if (fresh) {
      distinct.push_back(r);
    } else if (distinct[it->second].size != r.size) {
      plan.reason = "duplicate source size mismatch";
      distinct[it->second].size = r.size;
    }
  }
  plan.prospective_refs.reserve(distinct.size());
  bool new_overflow = false;
  for (const SourceRequest& r : distinct) {
    std::uint64_t refs = 1;
    const auto tracked = tracker.entries.find(r.identity);
    if (tracked != tracker.entries.end()) {
      if (tracked->second.references == std::numeric_limits<std::uint64_t>::max()) {
        // Later checks overwrite reason, so a plan that fails several of them reports the last
        // failure.
        plan.reason = "source refcount overflow";
        refs = 0;
      } else {
        if (tracked->second.size != r.size) plan.reason = "retained source size mismatch";
        refs = tracked->second.references + 1;
      }
    } else {
      // Only untracked identities add bytes, as tracked ones are already in owned_bytes. After an
      // overflow the sum has wrapped, so adding stops.
      ++plan.new_distinct;
      if (!new_overflow && __builtin_add_overflow(plan.new_bytes, r.size, &plan.new_bytes)) new_overflow = true;
    }
    plan.prospective_refs.push_back({r.identity, r.size, refs});
  }
  std::uint64_t total = 0;
  if (!new_overflow && !__builtin_add_overflow(plan.owned_bytes, plan.new_bytes, &total)) {
    plan.prospective_bytes = total;
    // The cap is inclusive: 60 owned plus 40 new bytes pass a cap of 100, while 41 new bytes do
    // not.
    if (total > byte_cap) plan.reason = "source byte cap";
  } else {
    // prospective_bytes stays unset here, which tells an overflow apart from a total that is
    // merely over the cap.
    plan.reason = "source bytes overflow";
  }
  plan.prospective_distinct = plan.owned_distinct + plan.new_distinct;
  if (plan.prospective_distinct > distinct_cap) plan.reason = "source distinct cap";
  // Admission means that no check above has replaced the reason.
  plan.admitted = std::string_view(plan.reason) == "admitted";
  // Clears the wrapped partial sum so that it is not reported as a real size.
  if (new_overflow) plan.new_bytes = 0;
  return plan;
}

OwnedSourceLease reserve(SourceTracker& tracker, const SourcePlan& plan, SharedSourceTracker handle) {
  std::vector<std::uint32_t> ids;
  ids.reserve(plan.prospective_refs.size());
  for (const PlannedReference& r : plan.prospective_refs) {
    // The planned count is assigned, not added. If two plans were made from the same state and
    // both reserved, an identity they share would end one reference short.
    tracker.entries[r.identity] = TrackedSource{r.size, r.references};
    ids.push_back(r.identity);
  }
  tracker.owned_bytes = plan.prospective_bytes.value_or(tracker.owned_bytes);
  return OwnedSourceLease(std::move(ids), std::move(handle));
}

void OwnedSourceLease::release() {
  if (!tracker_) return;
  // Emptying the members first makes a second release() return at once. The local pointer is
  // declared before the guard, so it keeps the mutex alive until the guard has unlocked it.
  const SharedSourceTracker tracker = std::move(tracker_);
  const std::vector<std::uint32_t> ids = std::move(identities_);
  tracker_.reset();
  identities_.clear();
  auto guard = lock_tracker(*tracker, RELEASE_LOCK);
  for (std::uint32_t id : ids) {
    const auto it = guard->entries.find(id);
    if (it == guard->entries.end()) fw::fatal("owned source release identity");
    if (it->second.references == 0) fw::fatal("source refcount underflow");
    if (--it->second.references == 0) {
      // The size is copied out because erase() invalidates the iterator. Bytes are given back only
      // with the last reference, matching the plan, which charges them only for a new identity.
      const std::uint64_t size = it->second.size;
      guard->entries.erase(it);
      if (guard->owned_bytes < size) fw::fatal("source byte underflow");
      guard->owned_bytes -= size;
    }
  }
}

bool backlog_within_cap(std::uint64_t live, std::uint64_t lease_bytes, std::uint64_t stream_bytes,
                        std::uint64_t binding_bytes) {
  std::uint64_t reserve = 0, sum = 0;
  // The reserve scales the larger of the two sizes, not their sum. An overflow in any step counts
  // as over the cap.
  if (__builtin_mul_overflow(RESERVE_FACTOR, std::max(stream_bytes, binding_bytes), &reserve)) return false;
  if (__builtin_add_overflow(live, lease_bytes, &sum) || __builtin_add_overflow(sum, reserve, &sum)) return false;
  return sum <= HISTORY_ALLOCATION_CAP;
}

bool SourceWaitAdmission::operator()() const {
  const std::uint64_t live = retained_bytes->load(std::memory_order_acquire);
  // Wrapping sum, as the counter may sit anywhere: a wrapped total is below
  // the counter.
  const std::uint64_t backlog = live + lease_bytes + RESERVE_FACTOR * std::max(stream_bytes, binding_bytes);
  if (backlog < live || backlog > HISTORY_ALLOCATION_CAP) return false;
  // The tracker is locked only once the byte test has passed. The plan is made against the current
  // entries and then dropped, so a true result reserves nothing and can be outdated by the time
  // the caller acts on it.
  auto guard = lock_tracker(*tracker, WAIT_ADMISSION_LOCK);
  return plan_source_admission(*guard, requests, SOURCE_BYTE_CAP, SOURCE_DISTINCT_CAP).admitted;
}

// ---------------------------------------------------------------- text

std::string to_text(const SourcePlan& p) {
  // An unset prospective_bytes prints as None, and each reference prints as (identity, size,
  // references), for example (7, 100, 2).
  std::string s("SourcePlan { owned_bytes: ");
  s += std::to_string(p.owned_bytes) +
                  ", owned_distinct: " + std::to_string(p.owned_distinct) +
                  ", new_bytes: " + std::to_string(p.new_bytes) + ", new_distinct: " + std::to_string(p.new_distinct) +
                  ", prospective_bytes: " +
                  (p.prospective_bytes ? std::string("Some(") + std::to_string(*p.prospective_bytes) + ")" : std::string("None")) +
                  ", prospective_distinct: " + std::to_string(p.prospective_distinct) + ", prospective_refs: [";
  for (std::size_t i = 0; i < p.prospective_refs.size(); ++i) {
    const PlannedReference& r = p.prospective_refs[i];
    if (i) s += ", ";
    s += std::string("(") + std::to_string(r.identity) + ", " + std::to_string(r.size) + ", " + std::to_string(r.references) + ")";
  }
  s += "], admitted: ";
  s += p.admitted ? "true" : "false";
  s += ", reason: ";
  fw::write_quoted(s, p.reason);
  s += " }";
  return s;
}

// Index 12 with generation 3 gives "12v3".
std::string entity_text(fw::Entity e) { return std::to_string(e.index()) + "v" + std::to_string(e.generation()); }

std::string matrix_text(const fw::Mat4& m) {
  std::string s = "Mat4 { ";
  // The matrix is printed by column, so both arrays must keep the same axis order.
  const fw::Vec4* cols[4] = {&m.x_axis, &m.y_axis, &m.z_axis, &m.w_axis};
  const char* names[4] = {"x_axis", "y_axis", "z_axis", "w_axis"};
  for (int c = 0; c < 4; ++c) {
    if (c) s += ", ";
    s += names[c];
    s += ": Vec4(";
    const float v[4] = {cols[c]->x, cols[c]->y, cols[c]->z, cols[c]->w};
    for (int k = 0; k < 4; ++k) {
      if (k) s += ", ";
      fw::write_float_debug(s, v[k]);
    }
    s += ")";
  }
  return s + " }";
}

std::string to_text(const PreparedSourceReceipt& r) {
  std::string s = "PreparedSourceReceipt { slot: " + std::to_string(r.slot) + ", asset: " + fw::debug(r.asset) +
                  ", source_buffer: ";
  fw::write_quoted(s, r.source_buffer);
  s += ", first_vertex: " + std::to_string(r.first_vertex) + ", vertices: " + std::to_string(r.vertices) +
       ", stride: " + std::to_string(r.stride) + ", position_offset: " + std::to_string(r.position_offset) +
       ", entity: " + entity_text(r.entity) + ", reset_epoch: " + std::to_string(r.reset_epoch) +
       ", world_from_local: " + matrix_text(r.world_from_local) + " }";
  return s;
}

std::string to_text(std::span<const PreparedSourceReceipt> list) {
  std::string s = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) s += ", ";
    s += to_text(list[i]);
  }
  return s + "]";
}

}  // namespace kelvo::lit_renderer::grass_history
