/*
 * Holds pending and carried work per view, rotating the two each time a view is prepared.
 */
#include "kelvo/render/view/specialization_bookkeeping.hpp"

namespace kelvo::render {

PendingQueues::Entry& PendingQueues::prepare_for_view(const RetainedViewEntity& view) {
  auto [it, fresh] = views.try_emplace(view);
  if (!fresh) {
    // The swap reuses both buffers; clearing afterwards drops work already carried once.
    std::swap(it->second.pending, it->second.carried);
    it->second.pending.clear();
  }
  return it->second;
}

void PendingQueues::expire_stale_views(const std::unordered_set<RetainedViewEntity, RetainedViewEntityHash>& live) {
  std::erase_if(views, [&](const auto& entry) { return !live.contains(entry.first); });
}

}  // namespace kelvo::render
