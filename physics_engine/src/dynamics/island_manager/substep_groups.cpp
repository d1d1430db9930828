// Substep groups: the awake island reordered so that bodies asking for the
// same extra solver iterations (maximised over what binds them) form runs.

#include <algorithm>

#include "dynamics/island_manager/joint_edges.hpp"
#include "dynamics/island_manager/union_by_size.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"

namespace kelvo::physics {

namespace {

// Caps a count so that it fits one 16-bit half of a packed key: 70000 becomes 65535 instead of
// spilling into the neighbouring half.
constexpr std::uint32_t clamp16(std::size_t v) { return v > 65535 ? 65535u : static_cast<std::uint32_t>(v); }
constexpr std::size_t INSERTION_SORT_LIMIT = 20;

}  // namespace

// On either early return groups_ stays empty. Otherwise the groups cover positions 0..n−1 of the
// awake list without gaps, and bodies bound together share a key even if just one of them asked
// for extra iterations.
void IslandManager::build_substep_groups(RigidBodySet& bodies, const IslandContext& ctx) {
  groups_.clear();
  if (!awake_) return;
  std::vector<RigidBodyHandle>& list = *islands_.get_mut(*awake_);
  bool any_extra = false;
  for (const RigidBodyHandle h : list) {
    const RigidBody& b = bodies.index(h);
    any_extra = any_extra || b.additional_solver_iterations != 0 || b.additional_pgs_iterations != 0;
  }
  if (!any_extra || list.empty()) return;
  const std::size_t n = list.size();
  UnionBySize uf{uf_parent_, uf_size_};
  uf.reset(n);
  // Island position of a body that takes part: dynamic-like, awake, here.
  auto pos = [&](RigidBodyHandle h) -> std::optional<std::uint32_t> {
    // A body that fails this test gets no position, so two stacks touching the same non-dynamic
    // body are not merged through it.
    const RigidBody* b = bodies.get(h);
    if (b == nullptr || !b->is_dynamic_like() || b->sleeping || b->island_links.island != *awake_)
      return std::nullopt;
    return b->island_links.position;
  };
  auto link = [&](RigidBodyHandle a, RigidBodyHandle b) {
    const auto pa = pos(a);
    const auto pb = pos(b);
    if (pa && pb) uf.unite(*pa, *pb);
  };
  if (ctx.contacts != nullptr) {
    for (std::uint32_t e = 0; e < ctx.contacts->contact_edge_count(); ++e) {
      if (!ctx.contacts->edge_has_active_contacts(e)) continue;
      const auto [b1, b2] = ctx.contacts->edge_bodies(e);
      link(b1, b2);
    }
  }
  std::vector<RigidBodyHandle> jointed;
  for (const RigidBodyHandle h : list) {
    jointed.clear();
    append_jointed_bodies(bodies, ctx, h, jointed);
    // A joint may be met from both of its ends; the second unite finds equal roots and does
    // nothing.
    for (const RigidBodyHandle o : jointed) link(h, o);
  }
  // Each soft body binds its root proxy to its attached bodies and to its
  // cluster proxies.
  if (ctx.soft_bodies != nullptr)
    ctx.soft_bodies->bodies.for_each([&](SoftBodyHandle, const SoftBody& sb) {
      for (const ParticleAttachment& a : sb.attachments) link(sb.root_proxy, a.body);
      for (const SoftCluster& c : sb.clusters)
        if (!c.proxy.is_invalid()) link(sb.root_proxy, c.proxy);
    });
  // Keys: maximised per component at the root, then copied to members.
  keys_.assign(n, 0);
  auto key_of = [&](std::uint32_t p) {
    const RigidBody& b = bodies.index(list[p]);
    // Solver iterations take the high half, so comparing keys orders by them first and by PGS
    // iterations second. For 4 and 2 the key is 0x00040002.
    return (clamp16(b.additional_solver_iterations) << 16) | clamp16(b.additional_pgs_iterations);
  };
  for (std::uint32_t p = 0; p < n; ++p) {
    const std::uint32_t r = uf.find(p);
    const std::uint32_t k = key_of(p);
    // The halves are maximised apart: (4, 0) and (1, 3) must give (4, 3), whereas the larger
    // packed key alone would give (4, 0).
    const std::uint32_t hi = std::max(keys_[r] >> 16, k >> 16);
    const std::uint32_t lo = std::max(keys_[r] & 0xFFFFu, k & 0xFFFFu);
    keys_[r] = (hi << 16) | lo;
  }
  // Works in place because a root is its own find result and so keeps its maximum until all
  // members have read it.
  for (std::uint32_t p = 0; p < n; ++p) keys_[p] = keys_[uf.find(p)];
  // Keys already in decreasing order leave the list, the stored positions and version_ untouched.
  if (!std::is_sorted(keys_.begin(), keys_.end(), std::greater<>())) {
    std::vector<std::uint32_t> distinct(keys_.begin(), keys_.end());
    if (distinct.size() <= INSERTION_SORT_LIMIT) {
      for (std::size_t i = 1; i < distinct.size(); ++i)
        for (std::size_t j = i; j > 0 && distinct[j - 1] < distinct[j]; --j) std::swap(distinct[j - 1], distinct[j]);
    } else {
      std::sort(distinct.begin(), distinct.end(), std::greater<>());
    }
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // Stable counting sort by key, decreasing.
    std::vector<std::size_t> next(distinct.size(), 0);
    auto slot = [&](std::uint32_t k) {
      return static_cast<std::size_t>(std::lower_bound(distinct.begin(), distinct.end(), k, std::greater<>()) -
                                      distinct.begin());
    };
    for (const std::uint32_t k : keys_) ++next[slot(k)];
    std::size_t run = 0;
    // Turns counts into start offsets: 2, 3, 1 become 0, 2, 5.
    for (std::size_t& c : next) run += std::exchange(c, run);
    scratch_bodies_.assign(n, RigidBodyHandle::invalid());
    std::vector<std::uint32_t> sorted_keys(n);
    for (std::size_t p = 0; p < n; ++p) {
      // Advancing the offset after each placement keeps bodies with equal keys in their former
      // order.
      const std::size_t to = next[slot(keys_[p])]++;
      scratch_bodies_[to] = list[p];
      sorted_keys[to] = keys_[p];
    }
    list.swap(scratch_bodies_);
    keys_.swap(sorted_keys);
    // Stored positions must follow the new order; pos above and the joint selection read them as
    // indices into this list.
    for (std::uint32_t p = 0; p < n; ++p) bodies.index_mut_internal(list[p]).island_links.position = p;
    ++version_;
  }
  for (std::size_t start = 0; start < n;) {
    std::size_t end = start + 1;
    while (end < n && keys_[end] == keys_[start]) ++end;
    // Ranges are half-open. Separate components with equal keys end up adjacent and share one
    // group.
    groups_.push_back({start, end, keys_[start] >> 16, keys_[start] & 0xFFFFu});
    start = end;
  }
}

}  // namespace kelvo::physics
